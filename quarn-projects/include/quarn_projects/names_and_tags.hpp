#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_projects/errors.hpp"

// The text rules the user meets while typing: the name and location of a new
// project, the normal form of a tag, and saving a project's tags.
namespace quarn_projects {

inline constexpr std::size_t kMaxProjectNameBytes = 223;
inline constexpr std::size_t kMaxProjectPathBytes = 4096;
inline constexpr std::size_t kMaxTagUtf16Units = 50;
inline constexpr std::size_t kMaxTagsPerProject = 50;

struct ProjectNameProblem {
  enum class Kind : unsigned char {
    NameTooLong,   // "new-project:MAX_SIZE_EXCEEDED_FILENAME" with `max`
    InvalidName,   // "new-project:INVALID_FILENAME"
    ReservedName,  // "new-project:RESERVED_FILENAME"
  };
  Kind kind;
  std::size_t max = 0;  // NameTooLong only
  bool operator==(const ProjectNameProblem&) const = default;
};

struct NewProjectPathProblem {
  enum class Kind : unsigned char {
    PathTooLong,        // "new-project:MAX_SIZE_EXCEEDED_PATH" with `max`
    FullPathTooLong,    // "new-project:MAX_SIZE_EXCEEDED_FULLPATH"
    InvalidCharacters,  // "new-project:INVALID_PATH"
  };
  Kind kind;
  std::size_t max = 0;  // PathTooLong only
  bool operator==(const NewProjectPathProblem&) const = default;
};

// Nothing when the name may be used; the empty name passes here.
std::optional<ProjectNameProblem> check_project_name(std::string_view name);
// `content_length`: the longest relative path the caller expects inside the
// new project, 0 when it knows none.
std::optional<NewProjectPathProblem> check_new_project_path(std::string_view location, std::string_view name,
                                                            std::size_t content_length);

// No forbidden character, single inner spaces, lower case, at most 50
// UTF-16 units, nothing at either end; empty when nothing is left.
std::string normalize_tag(std::string_view text);

// Orders tags for display (the user-interface locale's collation); true when
// the first comes before the second.
using TagSorter = std::function<bool(const std::string&, const std::string&)>;
// Filled once by the application at start-up (see seam.hpp).

// Each text in normal form, empty ones and repeats dropped, sorted with the
// tag sorter (byte order while none is installed).
std::vector<std::string> normalize_tag_list(const std::vector<std::string>& tags);

// Stores the first 50 of the normalised list as the record's `tags`; false
// when no project has this registry key.
std::expected<bool, ChainedError> set_project_tags(std::string_view path, const std::vector<std::string>& tags);

}  // namespace quarn_projects
