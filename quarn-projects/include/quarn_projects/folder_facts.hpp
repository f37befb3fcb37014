#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// What a folder on disk says of itself, without the registry.
namespace quarn_projects {

struct EditorVersionFacts {
  std::string version;
  std::optional<std::string> revision;
  bool operator==(const EditorVersionFacts&) const = default;
};

enum class VersionReadFailure : unsigned char { FileMissing, ReadFailed, Corrupt };
// "file-missing", "read-failed", "corrupt".
std::string_view version_read_failure_label(VersionReadFailure failure);

// The editor version the project was last saved with.
std::expected<EditorVersionFacts, VersionReadFailure> read_project_editor_version(std::string_view path);

// The direct subfolders that are projects, sorted by bytes.
std::expected<std::vector<std::string>, std::error_code> list_project_folders(std::string_view folder);

// Whether the text of a quarnInfo.json names a custom editor.
bool names_custom_editor(std::string_view text);

}  // namespace quarn_projects
