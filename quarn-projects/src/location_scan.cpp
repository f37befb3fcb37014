#include "quarn_projects/location_scan.hpp"

#include <array>
#include <memory>
#include <string>

#include "conversions.hpp"
#include "quarn_project_registry/registry.hpp"
#include "quarn_projects/adding.hpp"
#include "quarn_projects/excluded_projects.hpp"
#include "quarn_projects/folder_facts.hpp"
#include "quarn_projects/loading.hpp"
#include "quarn_projects/registry.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_projects {

namespace qpr = quarn_project_registry;

namespace {

// Adds the paths of the rows written at or after `since` (by another
// process, or another task of this one) to the known folders.
std::expected<void, ChainedError> learn_rows_since(Connection& connection, std::int64_t since, ProjectPathSet& known) {
  const std::array<qpr::SqlValue, 1> parameters{qpr::SqlValue(since)};
  auto rows = qpr::query(connection, "SELECT path FROM projects WHERE updated_at >= ?1", parameters);
  if (!rows) return std::unexpected(ChainedError(rows.error()));
  for (const auto& row : *rows) {
    if (row.empty()) continue;
    if (const auto* path = std::get_if<std::string>(&row.front())) known.insert(*path);
  }
  return {};
}

// One candidate under the write lock: true when it was registered.
std::expected<bool, ChainedError> register_candidate(Connection& connection, const std::filesystem::path& config_dir,
                                                     const std::string& candidate, const quarn_store::Json& record,
                                                     std::int64_t& checkpoint, ProjectPathSet& known) {
  auto transaction = qpr::begin_write(connection);
  if (!transaction) return std::unexpected(ChainedError(transaction.error()));
  const std::int64_t previous = checkpoint;
  checkpoint = now_millis();
  if (auto learned = learn_rows_since(connection, previous, known); !learned) {
    return std::unexpected(std::move(learned.error()));
  }
  auto excluded = excluded_projects::read_excluded_folders(config_dir);
  if (!excluded) return std::unexpected(std::move(excluded.error()));
  // Dropping the transaction unused rolls it back.
  if (excluded->contains(candidate) || known.contains(candidate) || row_exists(connection, candidate)) return false;
  if (auto inserted = insert_project_row(connection, candidate, record); !inserted) {
    return std::unexpected(std::move(inserted.error()));
  }
  if (auto committed = qpr::commit(*transaction); !committed) return std::unexpected(ChainedError(committed.error()));
  return true;
}

}  // namespace

std::expected<std::uint64_t, ChainedError> register_projects_in_location(std::string_view location) {
  auto config_dir = detail::config_dir();
  if (!config_dir) return std::unexpected(std::move(config_dir.error()));
  auto connection = open_project_registry(*config_dir);
  if (!connection) return std::unexpected(std::move(connection.error()));
  std::int64_t checkpoint = now_millis();

  auto projects = load_projects();
  if (!projects) return std::unexpected(std::move(projects.error()));
  ProjectPathSet known(*projects);

  auto candidates = list_project_folders(location);
  if (!candidates) {
    return std::unexpected(ChainedError(IoFailure::from_errno(candidates.error().value()))
                               .context(std::string(kLocationUnreadable)));
  }

  // One resolver for the whole scan: it may snapshot the installed editors.
  std::unique_ptr<ArchitectureResolver> resolver;
  const VcsCloudBinding no_binding;
  std::uint64_t registered = 0;
  for (const auto& candidate : *candidates) {
    if (known.contains(candidate)) continue;
    if (!resolver) resolver = make_architecture_resolver();
    auto record = read_project_folder(candidate, no_binding, *resolver);
    if (!record) continue;  // not a readable project: skipped without a word
    auto added = register_candidate(*connection, *config_dir, candidate, *record, checkpoint, known);
    if (!added) return std::unexpected(std::move(added.error()));
    if (*added) {
      known.insert(candidate);
      ++registered;
    }
  }
  return registered;
}

}  // namespace quarn_projects
