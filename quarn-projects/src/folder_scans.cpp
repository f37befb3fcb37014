#include "quarn_projects/folder_scans.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include <dirent.h>
#include <sys/stat.h>

#include "foundation/utf8.hpp"
#include "quarn_store/case.hpp"
#include "quarn_store/small_file.hpp"
#include "text.hpp"

namespace quarn_projects {
namespace {

constexpr std::array<std::string_view, 11> kEditorFolders = {
    "Library", "Temp",         "Logs",         "obj",           "Obj",            "Build",
    "Builds",  "UserSettings", "CrashReports", "MemoryCaptures", "Ru2durBuildCache"};

// The entries of a folder in the order the directory returns them; none
// when it cannot be listed.
std::optional<std::vector<std::string>> list_names(const std::string& folder) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool ends_with_number_in_parentheses(std::string_view name, std::size_t& digits_start) {
  if (name.size() < 2 || name.back() != ')') return false;
  std::size_t i = name.size() - 1;
  while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') --i;
  if (i == name.size() - 1) return false;
  digits_start = i;
  return true;
}

}  // namespace

bool path_exists_ignoring_case(std::string_view path) {
  if (path.empty()) return false;
  const std::string text(path);
  struct stat st {};
  if (::stat(text.c_str(), &st) == 0) return true;
  std::string rebuilt;
  if (path.front() == '/') rebuilt = "/";
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    auto append = [&](std::string_view name) {
      if (!rebuilt.empty() && rebuilt.back() != '/') rebuilt += '/';
      rebuilt += name;
    };
    if (component == "." || component == "..") {
      append(component);
      continue;
    }
    if (!foundation::is_valid_utf8(component)) return false;
    auto names = list_names(rebuilt);
    if (!names) return false;
    const std::string wanted = quarn_store::lowercase_full(component);
    const auto match = std::find_if(names->begin(), names->end(), [&](const std::string& name) {
      return foundation::is_valid_utf8(name) && quarn_store::lowercase_full(name) == wanted;
    });
    if (match == names->end()) return false;
    append(*match);
  }
  return !rebuilt.empty();
}

std::string next_free_project_name(const std::filesystem::path& location, std::string_view base_name) {
  const auto joined = location / std::filesystem::path(std::string(base_name));
  const auto last = joined.filename().native();
  if (last.empty() || last == "." || last == ".." || !joined.has_parent_path())
    return foundation::lossy_utf8_per_byte(last);
  const std::string stem = foundation::lossy_utf8_per_byte(last);
  auto names = list_names(joined.parent_path().native());
  if (!names) return stem;
  std::vector<std::string> collected;
  for (const auto& raw : *names) {
    const std::string name = foundation::lossy_utf8_per_byte(raw);
    std::size_t digits = 0;
    const bool numbered = ends_with_number_in_parentheses(name, digits) && digits >= 2 &&
                          name.compare(digits - 2, 2, " (") == 0 &&
                          std::string_view(name).substr(0, digits - 2).ends_with(stem);
    if (name == stem || numbered) collected.push_back(name);
  }
  if (collected.empty()) return stem;
  std::uint64_t next = 1;
  for (const auto& name : collected) {
    std::size_t digits = 0;
    if (!ends_with_number_in_parentheses(name, digits) || digits < 1) continue;
    std::uint64_t number = 0;
    const char* first = name.data() + digits;
    const char* end = name.data() + name.size() - 1;
    const auto [stop, ec] = std::from_chars(first, end, number);
    if (ec != std::errc() || stop != end) continue;
    if (number >= next) next = number == UINT64_MAX ? UINT64_MAX : number + 1;
  }
  return stem + " (" + std::to_string(next) + ")";
}

std::optional<std::uint64_t> folder_size(const std::filesystem::path& folder, bool top_level,
                                         const std::vector<std::string>& anchored,
                                         const std::vector<std::string>& unanchored) {
  auto names = list_names(folder.native());
  if (!names) return std::nullopt;
  std::uint64_t total = 0;
  for (const auto& name : *names) {
    const auto entry = folder / name;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      total += static_cast<std::uint64_t>(st.st_size);
      continue;
    }
    if (name.starts_with('.') || contains(unanchored, name)) continue;
    if (top_level && (std::find(kEditorFolders.begin(), kEditorFolders.end(), name) != kEditorFolders.end() ||
                      contains(anchored, name))) {
      continue;
    }
    if (auto inner = folder_size(entry, false, anchored, unanchored)) total += *inner;
  }
  return total;
}

std::optional<std::uint64_t> estimate_project_size(const std::filesystem::path& project) {
  std::vector<std::string> anchored, unanchored;
  for (const char* file : {".gitignore", "ignore.conf"}) {
    auto bytes = quarn_store::read_small_file(project / file);
    if (!bytes || !foundation::is_valid_utf8(*bytes)) continue;
    for (auto line : detail::split_lines(*bytes, true)) {
      line = detail::trim_unicode(line);
      if (line.empty() || line[0] == '!' || line[0] == '#' || line[0] == '^') continue;
      const bool is_anchored = line[0] == '/';
      if (is_anchored) line.remove_prefix(1);
      if (!line.empty() && line.back() == '/') line.remove_suffix(1);
      if (line.empty() || line.find_first_of("/*?[") != std::string_view::npos) continue;
      (is_anchored ? anchored : unanchored).emplace_back(line);
    }
  }
  return folder_size(project, true, anchored, unanchored);
}

}  // namespace quarn_projects
