#include "quarn_projects/removal.hpp"

#include <cerrno>

#include <sys/stat.h>

#include "conversions.hpp"
#include "log_lines.hpp"
#include "quarn_project_registry/registry.hpp"
#include "quarn_projects/excluded_projects.hpp"
#include "quarn_projects/helpers.hpp"
#include "quarn_projects/loading.hpp"
#include "quarn_projects/project_refresh.hpp"
#include "quarn_store/redact.hpp"

namespace quarn_projects {

namespace qpr = quarn_project_registry;

std::expected<int, SqliteFailure> delete_project_row(Connection& connection, std::string_view path) {
  return qpr::delete_row(connection, path);
}

std::expected<void, ChainedError> remove_project(std::string_view path) {
  auto dir = detail::config_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto connection = open_project_registry(*dir);
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (!row_exists(*connection, path)) return std::unexpected(ChainedError::message(std::string(kNotInRegistry)));
  if (auto recorded = excluded_projects::record_exclusion(*dir, path); !recorded) {
    return std::unexpected(removed_list_unavailable("could not record the removed project", recorded.error()));
  }
  auto deleted = delete_project_row(*connection, path);
  if (deleted) {
    project_refresh::note_record_changed(path);
    return {};
  }
  if (auto cleared = excluded_projects::clear_exclusion(*dir, path); !cleared && detail::logging_on()) {
    detail::write_log(detail::kProjectsTarget,
                      "could not clear the project's exclusion: " + quarn_store::redact(cleared.error().full_text()));
  }
  return std::unexpected(ChainedError(deleted.error()));
}

std::expected<void, ChainedError> unregister_project(std::string_view path) {
  auto connection = open_project_registry();
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (!row_exists(*connection, path)) return {};
  auto deleted = delete_project_row(*connection, path);
  if (!deleted) return std::unexpected(ChainedError(deleted.error()));
  project_refresh::note_record_changed(path);
  return {};
}

std::expected<bool, ChainedError> remove_missing_project(std::string_view path) {
  struct stat st {};
  const bool gone = ::stat(std::string(path).c_str(), &st) == 0 ? !S_ISDIR(st.st_mode)
                                                                 : (errno == ENOENT || errno == ENOTDIR);
  if (!gone) return false;
  auto connection = open_project_registry();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto deleted = delete_project_row(*connection, path);
  if (!deleted) return std::unexpected(ChainedError(deleted.error()));
  if (*deleted > 0) project_refresh::note_record_changed(path);
  return *deleted > 0;
}

std::expected<std::uint64_t, ChainedError> prune_projects() {
  auto projects = load_projects();
  if (!projects) return std::unexpected(std::move(projects.error()));
  const auto missing = missing_project_paths(std::move(*projects));
  if (missing.empty()) return 0;
  auto connection = open_project_registry();
  if (!connection) return std::unexpected(std::move(connection.error()));
  std::uint64_t count = 0;
  for (const auto& path : missing) {
    auto deleted = delete_project_row(*connection, path);
    if (!deleted) return std::unexpected(ChainedError(deleted.error()));
    project_refresh::note_record_changed(path);
    count += static_cast<std::uint64_t>(*deleted);
  }
  return count;
}

}  // namespace quarn_projects
