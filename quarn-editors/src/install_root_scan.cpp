// Reading editor folders: one install root at a time, each candidate folder
// judged by its name or its custom-build record, its executable and its
// small JSON files.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "file_bytes.hpp"
#include "foundation/log.hpp"
#include "foundation/utf8.hpp"
#include "quarn_editor_discovery/discovery.hpp"
#include "quarn_editors/editor_list.hpp"
#include "quarn_proc/files.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_editors {
namespace {

using quarn_store::Json;
namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "quarn_editors::editors";

std::string path_text(const fs::path& path) {
  return foundation::lossy_utf8_per_byte(path.native());
}

// The file parsed as JSON, read once; none when missing, unreadable or not JSON.
std::optional<Json> read_json_once(const fs::path& path) {
  std::string content;
  if (detail::read_file_bytes(path, content)) return std::nullopt;
  auto parsed = quarn_store::parse_json(content);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::string> non_empty_member(const std::optional<Json>& object, std::string_view key) {
  if (!object) return std::nullopt;
  const Json* value = quarn_store::find_member(*object, key);
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

struct ModulesFile {
  bool is_array = false;
  std::vector<ModuleRecord> modules;
};

ModulesFile read_modules_file(const fs::path& folder) {
  ModulesFile file;
  const auto value = read_json_once(folder / "modules.json");
  if (!value || !value->is_array()) return file;
  file.is_array = true;
  for (const Json& element : *value) {
    if (auto record = read_module_record(element)) file.modules.push_back(std::move(*record));
  }
  return file;
}

bool exists_following_links(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

bool is_link(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Folder entries of the root (links to folders included), in byte order of
// their names.
std::vector<fs::path> candidate_folders(const fs::path& root) {
  std::vector<fs::path> folders;
  std::error_code error;
  fs::directory_iterator it(root, error);
  if (error) return folders;
  // The error-code form of the step: a listing that fails part way (an I/O
  // error on a network root) yields nothing instead of throwing out of the
  // scan.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    std::error_code status_error;
    if (it->is_directory(status_error) && !status_error) folders.push_back(it->path());
  }
  if (error) return {};
  std::sort(folders.begin(), folders.end());
  return folders;
}

}  // namespace

std::string default_product_name(std::string_view version) {
  const std::string_view major_text = version.substr(0, version.find('.'));
  std::string_view digits = major_text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint32_t major = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), major);
  const bool parsed = !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
  if (!parsed || major < 6000 || version == "6000.0.0a1") return "Vorna";
  const std::uint32_t shown = major % 1000 == 0 ? major / 1000 : major;
  std::string name = "Vorna " + std::to_string(shown);
  // The third dot-separated part carries the release letter.
  std::size_t first = version.find('.');
  std::size_t second = version.find('.', first + 1);
  if (second != std::string_view::npos) {
    const std::size_t third_end = version.find('.', second + 1);
    const std::string_view third = version.substr(second + 1, third_end == std::string_view::npos
                                                                  ? std::string_view::npos
                                                                  : third_end - second - 1);
    if (third.find('b') != std::string_view::npos) name += " Beta";
  }
  return name;
}

std::optional<std::string> custom_build_version(const fs::path& folder) {
  const fs::path record_path = folder / "manifest.quarn.json";
  auto bytes = quarn_proc::open_regular_file(record_path);
  if (!bytes) {
    // A link is refused at opening and passed over quietly; a folder, a pipe
    // or a device in its place is worth a line.
    if (bytes.error().message == quarn_proc::kNotRegularFile && !is_link(record_path)) {
      foundation::log::warn(kLogTarget, "a custom build record is a symlink or not a regular file, ignoring");
    }
    return std::nullopt;
  }
  auto parsed = quarn_store::parse_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto version = non_empty_member(*parsed, "version");
  if (!version || !is_custom_version(*version)) return std::nullopt;
  return version;
}

std::optional<std::string> metadata_architecture(const fs::path& folder) {
  return non_empty_member(read_json_once(folder / "metadata.quarn.json"), "architecture");
}

bool is_program_installed(const fs::path& folder) {
  const ModulesFile modules = read_modules_file(folder);
  if (!modules.modules.empty()) return true;
  return modules.is_array && custom_build_version(folder).has_value();
}

std::vector<InstalledEditor> scan_install_root(const fs::path& root, const std::set<std::string>& excluded) {
  std::vector<InstalledEditor> editors;
  if (root.empty() || !root.native().starts_with('/')) return editors;
  for (const fs::path& folder : candidate_folders(root)) {
    const fs::path name_path = folder.filename();
    if (name_path.empty() || name_path == "." || name_path == "..") continue;
    const std::string name = foundation::lossy_utf8_per_byte(name_path.native());
    const auto custom_version = custom_build_version(folder);
    if (!custom_version && !quarn_editor_discovery::is_version_named(name, quarn_editor_discovery::kFolderReleaseLetters)) {
      continue;
    }
    if (!excluded.empty() && excluded.contains(path_text(folder)) && !is_program_installed(folder)) continue;
    const fs::path executable = editor_executable(folder);
    if (!exists_following_links(executable)) continue;

    InstalledEditor editor;
    editor.version = custom_version.value_or(name);
    const ModulesFile modules = read_modules_file(folder);
    editor.modules = modules.modules;
    editor.manual = editor.modules.empty() && !(custom_version && modules.is_array);
    editor.productName = non_empty_member(read_json_once(folder / "metadata.quarn.json"), "productName")
                             .value_or(default_product_name(editor.version));
    editor.architecture = metadata_architecture(folder).value_or("x86_64");
    editor.location = path_text(executable);
    editors.push_back(std::move(editor));
  }
  return editors;
}

fs::path default_install_root() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  std::string text(home);
  if (foundation::lossy_utf8_per_byte(text) != text) return {};
  if (text.find_first_not_of('/') != std::string::npos) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
  }
  return fs::path(text) / "Vorna" / "Quarn" / "Editor";
}

std::optional<fs::path> grandparent_path(const InstalledEditor& editor) { return editor_folder_of(editor.location); }

std::vector<fs::path> editor_folders(const std::vector<InstalledEditor>& editors) {
  std::vector<fs::path> folders;
  for (const InstalledEditor& editor : editors) {
    if (auto folder = grandparent_path(editor)) folders.push_back(std::move(*folder));
  }
  return folders;
}

std::set<std::string> excluded_editor_folders(const fs::path& config_dir) {
  std::set<std::string> folders;
  const auto document = quarn_store::read_document_value(config_dir, kExcludedEditorFoldersKey);
  const Json* data = document ? quarn_store::find_member(*document, "data") : nullptr;
  if (data == nullptr || !data->is_array()) return folders;
  for (const Json& element : *data) {
    if (element.is_string()) folders.insert(element.get<std::string>());
  }
  return folders;
}

}  // namespace quarn_editors
