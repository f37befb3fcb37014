#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "quarn_projects/errors.hpp"
#include "quarn_projects/registry.hpp"

// Taking projects out of the registry; their folders stay untouched.
namespace quarn_projects {

// The user's remove: the folder is recorded as excluded first, then the row
// goes; a failed delete takes the exclusion back.
std::expected<void, ChainedError> remove_project(std::string_view path);
// Drops a row without touching the excluded folders.
std::expected<void, ChainedError> unregister_project(std::string_view path);
// Drops the row of a folder that is gone; true when a row was deleted.
std::expected<bool, ChainedError> remove_missing_project(std::string_view path);
// Drops the rows of every project whose folder is really gone.
std::expected<std::uint64_t, ChainedError> prune_projects();

std::expected<int, SqliteFailure> delete_project_row(Connection& connection, std::string_view path);

}  // namespace quarn_projects
