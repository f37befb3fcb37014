#include "quarn_editors/locate.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "file_bytes.hpp"
#include "foundation/debug_text.hpp"
#include "foundation/utf8.hpp"
#include "quarn_editor_version/editor_version.hpp"
#include "quarn_editors/bookkeeping.hpp"
#include "quarn_editors/retired_root.hpp"
#include "quarn_editors/seam.hpp"
#include "quarn_i18n/i18n.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_editors {
namespace {

namespace fs = std::filesystem;
using quarn_store::Json;

std::string text_of(const fs::path& path) { return foundation::lossy_utf8_per_byte(path.native()); }

LocateError plain(std::string message) { return LocateError{std::move(message)}; }

bool exists_following_links(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string without_comments(std::string_view text) {
  std::string kept;
  for (;;) {
    const std::size_t open = text.find("<!--");
    if (open == std::string_view::npos) {
      kept.append(text);
      return kept;
    }
    kept.append(text.substr(0, open));
    const std::size_t close = text.find("-->", open);
    if (close == std::string_view::npos) return kept;
    text.remove_prefix(close + 3);
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool ends_name(char c) { return is_space(c) || c == '/' || c == '<' || c == '=' || c == '>'; }

// The first vornaVersion attribute (any namespace prefix) holding a version.
std::optional<std::string> version_attribute(std::string_view text) {
  std::size_t at = 0;
  const auto name_at = [&] {
    const std::size_t start = at;
    while (at < text.size() && !ends_name(text[at])) ++at;
    return text.substr(start, at - start);
  };
  const auto skip_space = [&] {
    while (at < text.size() && is_space(text[at])) ++at;
  };
  while ((at = text.find('<', at)) != std::string_view::npos) {
    ++at;
    (void)name_at();
    for (;;) {
      while (at < text.size() && (is_space(text[at]) || text[at] == '/')) ++at;
      if (at >= text.size()) return std::nullopt;
      if (text[at] == '>') break;
      if (text[at] == '<') break;
      std::string_view attribute = name_at();
      skip_space();
      if (at >= text.size()) return std::nullopt;
      if (text[at] != '=') {
        if (attribute.empty()) ++at;  // a lone "=" or the like: move on
        continue;
      }
      ++at;
      skip_space();
      if (at >= text.size()) return std::nullopt;
      const char quote = text[at];
      if (quote != '"' && quote != '\'') break;  // the tag ends
      const std::size_t close = text.find(quote, at + 1);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view value = text.substr(at + 1, close - at - 1);
      at = close + 1;
      if (const std::size_t colon = attribute.rfind(':'); colon != std::string_view::npos) {
        attribute.remove_prefix(colon + 1);
      }
      if (attribute == "vornaVersion" && quarn_editor_version::is_strict_version(value)) return std::string(value);
    }
  }
  return std::nullopt;
}

std::string_view architecture_or_default(const std::optional<std::string>& architecture) {
  return architecture ? std::string_view(*architecture) : std::string_view("x86_64");
}

}  // namespace

std::string_view text_key(EditorNotValidReason reason) {
  switch (reason) {
    case EditorNotValidReason::NotAnApp: return "install:ERROR_NOT_AN_APP";
    case EditorNotValidReason::NotAVornaApp: return "install:ERROR_NOT_A_VORNA_APP";
    case EditorNotValidReason::AppNotSigned: return "install:ERROR_APP_NOT_SIGNED";
    case EditorNotValidReason::Unknown: break;
  }
  return "install:EDITOR_NOT_VALID";
}

std::string EditorNotValid::text() const {
  return quarn_i18n::translate_with_args(text_key(reason), {{"location", location}});
}

std::string EditorNotValid::debug() const {
  static constexpr const char* kNames[] = {"NotAnApp", "NotAVornaApp", "AppNotSigned", "Unknown"};
  return std::string("EditorNotValid { reason: ") + kNames[static_cast<int>(reason)] +
         ", location: " + foundation::debug_quoted(location) + " }";
}

std::string LocateError::text() const {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return value;
        } else {
          return value.text();
        }
      },
      error);
}

std::vector<fs::path> playback_engine_manifests(const fs::path& folder) {
  std::vector<fs::path> manifests;
  std::error_code error;
  fs::directory_iterator listing(folder, error);
  for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
    manifests.push_back(folder / listing->path().filename() / "ivy.xml");
  }
  return manifests;
}

std::set<std::string> damaged_editor_locations(const std::vector<InstalledEditor>& editors) {
  std::set<std::string> damaged;
  for (const InstalledEditor& editor : editors) {
    struct stat info {};
    if (::stat(editor.location.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
      damaged.insert(editor.location);
    }
  }
  return damaged;
}

namespace linux_version {

std::optional<std::string> detect_editor_version(const fs::path& folder, const fs::path& location) {
  const fs::path last = folder.filename();
  if (!last.empty() && last != "." && last != "..") {
    std::string name = text_of(last);
    if (name.starts_with("Vorna-")) name.erase(0, 6);
    if (quarn_editor_version::is_strict_version(name)) return name;
  }
  if (!location.has_relative_path()) return std::nullopt;
  std::vector<fs::path> manifests = playback_engine_manifests(location.parent_path() / "Data" / "PlaybackEngines");
  std::sort(manifests.begin(), manifests.end());
  for (const fs::path& manifest : manifests) {
    struct stat info {};
    if (::stat(manifest.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    std::string content;
    if (detail::read_file_bytes(manifest, content) || !foundation::is_valid_utf8(content)) continue;
    if (auto version = version_attribute(without_comments(content))) return version;
  }
  return std::nullopt;
}

}  // namespace linux_version

std::expected<void, LocateError> add_located_editor(const fs::path& folder, const fs::path& executable,
                                                    bool used_shift_key) {
  if (!exists_following_links(executable)) {
    return std::unexpected(LocateError{EditorNotValid{EditorNotValid::Reason::Unknown, text_of(executable)}});
  }
  const auto editor_folder = editor_folder_of(executable);
  std::optional<std::string> version;
  if (editor_folder) version = custom_build_version(*editor_folder);
  if (!version) version = linux_version::detect_editor_version(folder, executable);
  if (!version) return std::unexpected(plain("could not read the editor version"));
  const std::string architecture =
      editor_folder ? metadata_architecture(*editor_folder).value_or("x86_64") : std::string("x86_64");
  const std::string location = text_of(executable);

  Json entry = Json::object();
  entry["version"] = *version;
  entry["location"] = Json::array({location});
  entry["architecture"] = architecture;
  entry["manual"] = true;
  if (editor_folder) {
    const Json facts = located_editor_facts(*editor_folder, executable, *version);
    for (const auto& [name, value] : facts.items()) quarn_store::set_member(entry, name, value);
  }

  auto config_dir = quarn_store::app_config_dir();
  if (!config_dir) return std::unexpected(LocateError{std::move(config_dir.error())});
  if (auto pruned = remove_superseded_located(*config_dir, location, *version); !pruned) {
    log_superseded_removal_failed(*version, pruned.error());
  }
  // Early answer without a write; the test under the lock below is the one
  // that counts.
  if (const auto listed = installed_editors()) {
    for (const InstalledEditor& editor : *listed) {
      if (editor.version == *version && editor.architecture && *editor.architecture == architecture) {
        return std::unexpected(LocateError{AlreadyInList{*version}});
      }
    }
  }
  auto written = store_located_entry(*config_dir, entry, location, *version, architecture);
  if (!written && written.error().already_listed()) {
    return std::unexpected(LocateError{std::get<AlreadyInList>(written.error().error)});
  }
  Json properties = Json::object();
  properties["editor_version"] = *version;
  properties["used_shift_key"] = used_shift_key;
  properties["status"] = written ? "Success" : "Error";
  properties["editor_architecture"] = architecture;
  seam::track("editor located", properties);
  if (!written) return std::unexpected(LocateError{std::get<quarn_store::StoreError>(written.error().error)});

  seam::version_desktop_entry({VersionDesktopEntryRequest::Ensure{location, *version}});
  (void)clear_located_unsupported(*config_dir, *version + "-" + architecture);
  if (editor_folder) {
    if (auto cleared = remove_excluded_folder(*config_dir, text_of(*editor_folder)); !cleared) {
      log_clear_excluded_failed(cleared.error());
    }
  }
  return {};
}

std::expected<void, LocateError> locate_editor_at(const fs::path& path, bool used_shift_key) {
  const fs::path program = editor_executable(path);
  if (exists_following_links(program)) return add_located_editor(path, program, used_shift_key);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(plain("no Vorna editor found at that location"));
  }
  struct stat again {};
  const bool executable = ::stat(path.c_str(), &again) == 0 && (again.st_mode & 0111) != 0;
  const fs::path parent = path.parent_path();
  const bool shaped = path.filename() == "Vorna" && path.has_relative_path() && parent.filename() == "Editor";
  if (!shaped || !executable) {
    return std::unexpected(LocateError{EditorNotValid{EditorNotValid::Reason::NotAnApp, text_of(path)}});
  }
  return add_located_editor(editor_folder_of(path).value_or(path), path, used_shift_key);
}

std::expected<void, LocateError> locate_picked_editor(const fs::path& path) { return locate_editor_at(path, false); }

std::expected<void, LocateError> locate_picked_editor_with_shift(const fs::path& path) {
  return locate_editor_at(path, true);
}

std::expected<bool, LocateError> locate_connected_editor(const fs::path& executable) {
  if (!exists_following_links(executable)) return std::unexpected(plain("the connected editor's location does not exist"));
  const auto folder = editor_folder_of(executable);
  if (!folder) return std::unexpected(plain("the editor location has no folder"));
  const auto version = linux_version::detect_editor_version(*folder, executable);
  if (!version) return std::unexpected(plain("could not read the editor version"));
  auto config_dir = quarn_store::app_config_dir();
  if (!config_dir) return std::unexpected(LocateError{std::move(config_dir.error())});
  const std::string location = text_of(executable);
  if (auto pruned = remove_superseded_located(*config_dir, location, *version); !pruned) {
    log_superseded_removal_failed(*version, pruned.error());
  }
  auto listed = installed_editors();
  if (!listed) return std::unexpected(LocateError{std::move(listed.error())});
  for (const InstalledEditor& editor : *listed) {
    if (editor.version == *version && architecture_or_default(editor.architecture) == "x86_64" &&
        same_path(editor.location, location)) {
      return false;
    }
  }
  auto added = add_located_editor(*folder, executable, true);
  if (added) return true;
  if (std::holds_alternative<AlreadyInList>(added.error().error)) return false;
  return std::unexpected(std::move(added.error()));
}

}  // namespace quarn_editors
