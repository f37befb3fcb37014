#pragma once

#include <optional>
#include <string>
#include <string_view>

// The reader of a project's ProjectSettings/ProjectVersion.txt text and
// the small routines for "key: value" lines that other readers of project
// settings files share. Works on text in memory; never touches the disk.
namespace quarn_editor_version {

enum class WhitespaceClass : unsigned char { Ascii = 0, Ecmascript = 1, Unicode = 2 };

struct LineValueOptions {
  bool key_anywhere = false;
  bool unquote = true;
  WhitespaceClass whitespace = WhitespaceClass::Unicode;
};

struct ProjectVersionInfo {
  std::optional<std::string> editor_version;
  std::optional<std::string> revision;
  bool operator==(const ProjectVersionInfo&) const = default;
};

[[nodiscard]] ProjectVersionInfo read_project_version(std::string_view text);
[[nodiscard]] std::optional<std::string> editor_version_value(std::string_view text,
                                                              const LineValueOptions& options = {});
[[nodiscard]] std::optional<std::string> non_empty_editor_version_value(std::string_view text,
                                                                        const LineValueOptions& options = {});
[[nodiscard]] std::optional<std::string> line_value(std::string_view line, const LineValueOptions& options = {});
[[nodiscard]] std::optional<std::string> revision_line_value(std::string_view text);
[[nodiscard]] std::optional<std::string> extract_revision(std::string_view value);
[[nodiscard]] std::optional<std::string> find_version_token(std::string_view text, bool validate,
                                                            WhitespaceClass whitespace);

[[nodiscard]] bool is_whitespace(WhitespaceClass whitespace, char32_t c);
[[nodiscard]] std::string_view trim_whitespace(WhitespaceClass whitespace, std::string_view text);
// Takes the quotes or the trailing comment off an already trimmed value.
[[nodiscard]] std::string_view unquote_value(std::string_view text, WhitespaceClass whitespace);

}  // namespace quarn_editor_version
