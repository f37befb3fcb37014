#pragma once

// The layout of an editor folder: where its executable lies, which folder an
// executable belongs to, the version form of custom builds and the folder's
// `modules.json`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_store/json.hpp"

namespace quarn_editors {

// The folder joined with "Editor" and "Vorna".
std::filesystem::path editor_executable(const std::filesystem::path& folder);
// The parent of the executable's parent; none when the path is too short.
std::optional<std::filesystem::path> editor_folder_of(const std::filesystem::path& executable);

// Equal as bytes, or as paths component by component: repeated and trailing
// separators and "." components do not count.
bool same_path(std::string_view a, std::string_view b);

// An editor version, "-custom-" and exactly 8 ASCII letters or digits; the
// first "-custom-" splits the text.
bool is_custom_version(std::string_view text);

// One module as the editors side reads it from `modules.json`.
struct ModuleRecord {
  std::string id;
  std::string name;
  std::string description;
  std::string downloadUrl;
  std::optional<std::string> category;
  std::optional<std::string> destination;
  std::optional<std::string> renameTo;
  std::optional<std::string> sync;
  std::optional<std::string> parent;
  std::optional<std::string> integrity;
  std::optional<std::string> renameFrom;
  std::optional<std::string> cmd;
  std::optional<std::string> eulaUrl1;
  std::optional<std::string> eulaLabel1;
  std::optional<std::string> eulaMessage;
  std::uint64_t downloadSize = 0;
  std::uint64_t installedSize = 0;
  bool visible = false;
  bool installed = false;  // "isInstalled", else "selected"
  bool preselected = false;

  friend bool operator==(const ModuleRecord&, const ModuleRecord&) = default;
};

// None when the value is not an object; every member that is absent or of
// another type takes its default.
std::optional<ModuleRecord> read_module_record(const quarn_store::Json& value);

struct JsonFileError {
  std::string message;  // "could not read <path>" or "<path> is not valid JSON"
  std::string cause;    // the system's or the parser's text
  std::string text() const;
};

// Reads and parses a JSON file another process may be rewriting: a missing
// file or bytes that do not parse are read again after `first_wait` and then
// after twice that. Other read errors fail at once.
std::expected<quarn_store::Json, JsonFileError> read_json_retrying(
    const std::filesystem::path& path, std::chrono::milliseconds first_wait = std::chrono::milliseconds(100));

}  // namespace quarn_editors
