#include "quarn_projects/folder_facts.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>

#include <dirent.h>
#include <sys/stat.h>

#include "foundation/utf8.hpp"
#include "quarn_editor_version/editor_version.hpp"
#include "quarn_editor_version/project_version.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/small_file.hpp"
#include "text.hpp"

namespace quarn_projects {

using quarn_store::Json;

namespace {

bool truthy(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    return d != 0.0 && !std::isnan(d);
  }
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() != 0;
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return value.is_array() || value.is_object();
}

}  // namespace

std::string_view version_read_failure_label(VersionReadFailure failure) {
  switch (failure) {
    case VersionReadFailure::FileMissing: return "file-missing";
    case VersionReadFailure::ReadFailed: return "read-failed";
    case VersionReadFailure::Corrupt: return "corrupt";
  }
  return "corrupt";
}

std::expected<EditorVersionFacts, VersionReadFailure> read_project_editor_version(std::string_view path) {
  const auto file = std::filesystem::path(std::string(path)) / "ProjectSettings" / "ProjectVersion.txt";
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::unexpected(VersionReadFailure::FileMissing);
  auto text = quarn_store::read_small_text_file(file);
  if (!text) return std::unexpected(VersionReadFailure::ReadFailed);
  auto version = quarn_editor_version::editor_version_value(*text);
  if (!version || !quarn_editor_version::parse_version(*version)) return std::unexpected(VersionReadFailure::Corrupt);
  return EditorVersionFacts{std::move(*version), quarn_editor_version::read_project_version(*text).revision};
}

std::expected<std::vector<std::string>, std::error_code> list_project_folders(std::string_view folder) {
  const std::string base(folder);
  DIR* dir = ::opendir(base.c_str());
  if (dir == nullptr) return std::unexpected(std::error_code(errno, std::system_category()));
  std::vector<std::string> out;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const auto full = std::filesystem::path(base) / std::string(name);
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (foundation::lossy_utf8_per_byte(name).starts_with('.')) continue;
    const auto version = full / "ProjectSettings" / "ProjectVersion.txt";
    if (::stat(version.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back(foundation::lossy_utf8_per_byte(full.native()));
  }
  ::closedir(dir);
  std::stable_sort(out.begin(), out.end());
  return out;
}

bool names_custom_editor(std::string_view text) {
  auto parsed = quarn_store::parse_json(text);
  if (!parsed || !parsed->is_object()) return false;
  const Json* custom = quarn_store::find_member(*parsed, "customEditor");
  if (custom == nullptr || !custom->is_object()) return false;
  if (const Json* absolute = quarn_store::find_member(*custom, "absolutePath"); absolute && truthy(*absolute)) {
    return true;
  }
  const Json* relative = quarn_store::find_member(*custom, "relativePath");
  return relative != nullptr && truthy(*relative);
}

}  // namespace quarn_projects
