#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_projects/errors.hpp"
#include "quarn_projects/record.hpp"
#include "quarn_store/json.hpp"

// The registered projects as typed records, and which registered project a
// folder is. These never write: until quarn.db exists (or while it is
// empty and the older list was never imported) they read projects-v1.json.
namespace quarn_projects {

// Every registered project, most recently modified first (a stable sort;
// a record without lastModified counts as 0).
std::expected<std::vector<Project>, ChainedError> load_projects();

// The stored JSON object of one project, by its exact registry key.
std::optional<quarn_store::Json> read_project_value(std::string_view key);

// The registry key of the registered project that names the same folder.
std::optional<std::string> find_project(std::string_view path);

// The first key that matches: byte-identical, then equal once both are
// resolved, then equal once case-folded and confirmed to be the same file.
std::optional<std::string> match_registered_path(const std::vector<std::string>& keys, std::string_view path);

// The last component of a registry key, as the title of a record that has none.
std::string title_from_key(std::string_view key);

}  // namespace quarn_projects
