#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quarn_projects/errors.hpp"

// The registry writes of an open: when the project was last opened and with
// which editor.
namespace quarn_projects {

// The changeset part of recording an open: keep the stored one (dropped
// when the version changes), or write a new one.
struct KeepChangeset {};
struct NewChangeset {
  std::string changeset;
};
using ChangesetChange = std::variant<KeepChangeset, NewChangeset>;

// In one IMMEDIATE transaction: lastModified now, the version (when not
// empty) with its changeset, the architecture (when given and not empty).
std::expected<void, ChainedError> record_project_open(std::string_view path, std::string_view version,
                                                      const ChangesetChange& changeset,
                                                      const std::optional<std::string>& architecture);

// Sets lastModified to now in one IMMEDIATE transaction.
std::expected<void, ChainedError> touch_last_modified(std::string_view path);

}  // namespace quarn_projects
