#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_projects/errors.hpp"
#include "quarn_projects/registry.hpp"
#include "quarn_store/json.hpp"

// The small writes that change a few keys of one stored record, each one
// read-modify-write inside "BEGIN IMMEDIATE"; every key the operation
// does not name is written back unchanged, in its place.
namespace quarn_projects {

// A key and its new value; in set_project_fields the empty JSON string
// removes the key.
using KeyEdit = std::pair<std::string, quarn_store::Json>;

std::expected<void, ChainedError> set_project_fields(Connection& connection, std::string_view path,
                                                     const std::vector<KeyEdit>& edits);
std::expected<void, ChainedError> set_project_favorite(std::string_view path, bool favorite);
std::expected<void, ChainedError> set_project_version(std::string_view path, std::string_view version,
                                                      const std::optional<std::string>& architecture);
std::expected<void, ChainedError> touch_last_modified(std::string_view path);

// What an open knows of the changeset: nothing, or a known (maybe absent) text.
struct ChangesetInfo {
  bool known = false;
  std::optional<std::string> changeset;
  static ChangesetInfo no_information() { return {}; }
  static ChangesetInfo of(std::optional<std::string> changeset) { return {true, std::move(changeset)}; }
};
std::expected<void, ChainedError> record_project_open(std::string_view path, std::string_view version,
                                                      const ChangesetInfo& changeset,
                                                      const std::optional<std::string>& architecture);

// Removes the named members (swap removal); a stored value that is not an
// object is written back unchanged.
std::expected<void, ChainedError> update_project_data(Connection& connection, std::string_view path,
                                                      const std::vector<std::string>& members);

}  // namespace quarn_projects
