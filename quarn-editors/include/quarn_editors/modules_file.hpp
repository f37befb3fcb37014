#pragma once

// Rewriting the "selected" flags of an editor folder's `modules.json`: the
// module removal clears them, and the install side sets them once a module
// has been placed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarn_editors {

struct ModulesFileError {
  enum class Kind : std::uint8_t {
    Unreadable,      // missing, unreadable or not JSON (the reader's text)
    NotAnArray,      // "<path> is not a JSON array"
    NoParentFolder,  // "modules.json has no parent directory"
    StageFailed,     // "could not stage <temporary path>"
    ReplaceFailed,   // "could not replace <path>"
  };
  Kind kind = Kind::Unreadable;
  std::string message;
  std::string cause;  // the system's or the reader's text; may be empty
  // The message, and ": " and the cause when there is one.
  std::string text() const;
};

// Sets "selected" to `selected` in every object of the folder's
// `modules.json` whose "id" is `module_id`: an existing key keeps its place,
// a missing one is appended; nothing else changes. The file is rewritten
// (two-space indented, through ".modules.json.<pid>.tmp" and a rename) only
// when some object matched. Rewrites of one folder are serialised within the
// process, whatever path names the folder.
std::expected<void, ModulesFileError> set_module_selected(const std::filesystem::path& folder,
                                                          std::string_view module_id, bool selected);

}  // namespace quarn_editors
