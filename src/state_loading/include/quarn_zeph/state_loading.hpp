#pragma once

// What the pages' data loading offers the settings code: the checks and
// defaults of the projects location.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarn_zeph::state_loading {

enum class ProjectsLocationCheck : std::uint8_t {
  Inside,       // the folder that holds the running program, or one below it
  Unusable,     // cannot be inspected, or not a folder the user can write to
  InvalidName,  // the text fails the project-location text rules
  Usable,
};

// Tested in that order; errors of the tests are dropped.
ProjectsLocationCheck check_projects_location(std::string_view folder);

// `projectDir`'s `directoryPath` when it is a non-empty JSON string, else the
// text of HOME (empty when HOME is unset or empty).
std::string default_project_directory();

// The path's text (invalid UTF-8 replaced) without a Windows extended-length
// prefix: "\\?\UNC\" becomes "\\", "\\?\" is dropped.
std::string plain_path_text(const std::filesystem::path& path);

}  // namespace quarn_zeph::state_loading
