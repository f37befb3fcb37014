#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Pieces of the versioned desktop entries shared by the single-editor
// operations and the reconciliation of the whole editor list.
namespace quarn_installs::versioned_entries {

// The version key made safe for an id; nothing when that leaves no text.
std::optional<std::string> sanitized_version(std::string_view version);

// The path as text, invalid UTF-8 replaced.
std::string executable_text(const std::filesystem::path& executable);

// An existing regular file of length 0 (links followed): it counts as no
// executable. A path that cannot be examined is not empty.
bool empty_executable(const std::filesystem::path& executable);

// The folder a path lies in ("" for a bare name); nothing for "" and "/".
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path);

// Hands the launcher entry and the icon to the editor whose executable this
// is, when the path names an install folder two levels up.
void refresh_launcher_entry_from(const std::filesystem::path& executable);

}  // namespace quarn_installs::versioned_entries
