#include "quarn_proc/appimage_env.hpp"

#include <mutex>

#include "foundation/log.hpp"
#include "foundation/utf8.hpp"
#include "quarn_proc/files.hpp"

extern char** environ;

namespace quarn_proc::detail {
// The process component's lines in the application log: with no log
// installed they are dropped without a word.
constexpr std::string_view kLogTarget = "proc";
}

namespace quarn_proc::appimage_env {
namespace {

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = path.find('/', start);
    parts.emplace_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

std::map<std::string, std::string> environment_snapshot() {
  std::map<std::string, std::string> snapshot;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const auto name = text.substr(0, equals);
    const auto value = text.substr(equals + 1);
    if (foundation::is_valid_utf8(name) && foundation::is_valid_utf8(value)) snapshot.emplace(name, value);
  }
  return snapshot;
}

AppImageScrub compute_process_scrub() {
  const auto exe = current_exe();
  if (!exe) return {};
  const std::string path = exe->string();
  if (!foundation::is_valid_utf8(path)) return {};
  AppImageScrub result = compute_scrub(path, environment_snapshot());
  if (const std::string message = scrub_log_message(result); !message.empty())
    foundation::log::write_program(foundation::log::Level::Warn, detail::kLogTarget, message);
  return result;
}

}  // namespace

std::string normalize(std::string_view path) {
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> kept;
  for (auto& part : components(path)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!kept.empty() && kept.back() != "..") kept.pop_back();
      else if (!absolute) kept.push_back(part);
      continue;
    }
    kept.push_back(part);
  }
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) joined += (i ? "/" : "") + kept[i];
  if (absolute) return "/" + joined;
  return joined.empty() ? "." : joined;
}

bool lies_within(std::string_view path, std::string_view root) {
  const std::string a = normalize(path), r = normalize(root);
  if (a == r) return true;
  if (r == "/") return !a.empty() && a[0] == '/';
  return a.starts_with(r + "/");
}

bool is_foreign(std::string_view path, const std::optional<std::string>& own_root,
                const std::optional<std::string>& foreign_root) {
  if (path.empty() || path[0] != '/') return false;
  const std::string normal = normalize(path);
  std::string mount_folder;
  bool mounted = false;
  for (const auto& part : components(normal)) {
    if (part.empty()) continue;
    mount_folder += "/" + part;
    if (part.starts_with(".mount_") && part.size() > 7) {
      mounted = true;
      break;
    }
  }
  if (mounted) {
    if (!own_root) return true;
    if (!lies_within(*own_root, mount_folder) && !lies_within(normal, *own_root)) return true;
  }
  return foreign_root && lies_within(normal, *foreign_root);
}

AppImageScrub compute_scrub(std::string_view executable, const std::map<std::string, std::string>& environment) {
  AppImageScrub result;
  auto value = [&](const char* name) -> std::optional<std::string> {
    const auto it = environment.find(name);
    return it == environment.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  const auto appdir = value("APPDIR");
  const auto appimage = value("APPIMAGE");
  const bool appdir_set = appdir && !appdir->empty();
  const bool appimage_env = (appimage && !appimage->empty()) || appdir_set;
  const bool own = appdir_set && lies_within(executable, *appdir);
  const bool foreign = appimage_env && !own;
  const std::optional<std::string> own_root = own ? std::optional(normalize(*appdir)) : std::nullopt;
  const std::optional<std::string> foreign_root =
      foreign && appdir_set ? std::optional(normalize(*appdir)) : std::nullopt;

  bool foreign_found = foreign;
  if (foreign) {
    for (const char* name : {"APPIMAGE", "APPDIR", "OWD"})
      if (environment.contains(name)) result.removed_variables.emplace_back(name);
  }
  if (const auto cache = value("XDG_CACHE_HOME"); cache && is_foreign(*cache, own_root, foreign_root)) {
    result.removed_variables.emplace_back("XDG_CACHE_HOME");
    foreign_found = true;
  }
  if (const auto dirs = value("XDG_DATA_DIRS"); dirs && !dirs->empty()) {
    std::vector<std::string> kept;
    std::size_t start = 0;
    while (start <= dirs->size()) {
      const auto end = dirs->find(':', start);
      std::string entry = dirs->substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (is_foreign(entry, own_root, foreign_root)) result.foreign_data_dirs.push_back(std::move(entry));
      else kept.push_back(std::move(entry));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (!result.foreign_data_dirs.empty()) {
      bool any_non_empty = false;
      for (const auto& entry : kept) any_non_empty = any_non_empty || !entry.empty();
      if (any_non_empty) {
        std::string joined;
        for (std::size_t i = 0; i < kept.size(); ++i) joined += (i ? ":" : "") + kept[i];
        result.filtered_data_dirs = std::move(joined);
      } else {
        result.removed_variables.emplace_back("XDG_DATA_DIRS");
      }
    }
  }
  if (environment.contains("GSETTINGS_BACKEND") && (foreign_found || !result.foreign_data_dirs.empty()))
    result.removed_variables.emplace_back("GSETTINGS_BACKEND");
  return result;
}

std::string scrub_log_message(const AppImageScrub& scrub) {
  if (scrub.removed_variables.empty() && scrub.foreign_data_dirs.empty()) return {};
  std::string names;
  for (std::size_t i = 0; i < scrub.removed_variables.size(); ++i)
    names += (i ? ", " : "") + scrub.removed_variables[i];
  if (names.empty()) names = "(none)";
  const std::size_t count = scrub.foreign_data_dirs.size();
  return "Scrubbing foreign AppImage environment. Removed variables: " + names + ". Removed " +
         std::to_string(count) + " foreign XDG_DATA_DIRS entr" + (count == 1 ? "y" : "ies") + ".";
}

const AppImageScrub& scrub() {
  static const AppImageScrub decision = compute_process_scrub();
  return decision;
}

std::string owned_path(std::string_view path) { return std::string(path); }

}  // namespace quarn_proc::appimage_env
