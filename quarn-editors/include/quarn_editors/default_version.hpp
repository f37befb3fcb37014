#pragma once

// The default editor version: `defaultEditorVersion` of the `Settings` file
// in the configuration directory, a file other settings share. Only that key
// is read or written; every other key is carried through in its place.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_store/error.hpp"

namespace quarn_editors {

// The trimmed version, or none for every problem.
std::optional<std::string> default_editor_version();

// Sets (trimmed) or, with none, removes the default. A file that is not a
// JSON object is never overwritten: "the Settings file is corrupt — refusing
// to overwrite it". The file is replaced whole through a temporary sibling
// and a rename, under the file's lock, so a crash leaves the old or the new
// file and two writers lose neither's keys.
[[nodiscard]] std::expected<void, quarn_store::StoreError> set_default_editor_version(
    std::optional<std::string_view> version);

}  // namespace quarn_editors
