#include <cstdlib>

#include "foundation/utf8.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_zeph/state_loading.hpp"
#include "quarn_zeph/ui/new_project/settings_panel_local_only.hpp"

namespace quarn_zeph::state_loading {
namespace {

namespace fs = std::filesystem;

// The folder of the running program, with every link resolved.
std::optional<fs::path> program_folder() {
  std::error_code error;
  const fs::path executable = fs::canonical("/proc/self/exe", error);
  if (error) return std::nullopt;
  return executable.parent_path();
}

bool is_same_or_below(const fs::path& candidate, const fs::path& folder) {
  auto c = candidate.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++c) {
    if (f->empty()) continue;  // a trailing separator of the folder
    if (c == candidate.end() || *c != *f) return false;
  }
  return true;
}

}  // namespace

ProjectsLocationCheck check_projects_location(std::string_view folder) {
  std::error_code error;
  const fs::path resolved = fs::canonical(fs::path(folder), error);
  if (!error) {
    if (const auto program = program_folder(); program && is_same_or_below(resolved, *program)) {
      return ProjectsLocationCheck::Inside;
    }
  }
  if (error || !quarn_store::is_dir_writable(fs::path(folder))) return ProjectsLocationCheck::Unusable;
  if (!ui::new_project::settings_panel_local_only::is_acceptable_location_text(folder)) {
    return ProjectsLocationCheck::InvalidName;
  }
  return ProjectsLocationCheck::Usable;
}

std::string default_project_directory() {
  if (const auto directory = quarn_store::app_config_dir()) {
    if (const auto stored = quarn_store::read_document_value(*directory, "projectDir")) {
      const quarn_store::Json* path = quarn_store::find_member(*stored, "directoryPath");
      if (path != nullptr && path->is_string() && !path->get_ref<const std::string&>().empty()) {
        return path->get<std::string>();
      }
    }
  }
  const char* home = std::getenv("HOME");
  return home == nullptr ? std::string() : std::string(home);
}

std::string plain_path_text(const fs::path& path) {
  std::string text = foundation::lossy_utf8_per_subpart(path.native());
  if (text.starts_with(R"(\\?\UNC\)")) return R"(\\)" + text.substr(8);
  if (text.starts_with(R"(\\?\)")) return text.substr(4);
  return text;
}

}  // namespace quarn_zeph::state_loading
