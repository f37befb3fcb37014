#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "quarn_projects/errors.hpp"

// Registering every project folder found directly inside a projects
// location, as the settings window's refresh and a changed default location
// ask for.
namespace quarn_projects {

inline constexpr std::string_view kLocationUnreadable = "the projects location could not be read";

// Registers each project folder of `location` that is neither registered
// (under any path text naming the same folder) nor excluded by the user;
// the number registered. Each folder is checked and inserted under the
// database's write lock, so scans running at the same time in this or
// another process register a folder once.
std::expected<std::uint64_t, ChainedError> register_projects_in_location(std::string_view location);

}  // namespace quarn_projects
