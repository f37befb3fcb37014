#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/sqlite.hpp"
#include "quarn_project_registry/errors.hpp"

// The project registry: the SQLite file quarn.db in the configuration
// directory, shared with other processes of the same user. Every operation
// opens its own connection and closes it before it returns.
namespace quarn_project_registry {

inline constexpr std::string_view kRegistryFileName = "quarn.db";
inline constexpr std::string_view kLegacyImportMarker = "projects_json_migrated";
inline constexpr int kBusyTimeoutMs = 5000;

// One open connection. It has no per-connection mutex, so it belongs to one
// thread at a time and is never shared.
using Connection = foundation::sqlite::Connection;

// A write transaction opened with BEGIN IMMEDIATE: commit it explicitly;
// dropped without a commit, it rolls back.
using Transaction = foundation::sqlite::Transaction;
std::expected<Transaction, SqliteFailure> begin_write(Connection& connection);
// COMMIT; one that fails is rolled back before its failure is returned, so
// no later statement commits the half-done work.
std::expected<void, SqliteFailure> commit(Transaction& transaction);

// A bound parameter or a column value.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;
using SqlRow = std::vector<SqlValue>;

// Runs one statement with its parameters bound (never pasted into the SQL
// text) and returns every result row. Prepared anew for each use.
std::expected<std::vector<SqlRow>, SqliteFailure> query(Connection& connection, std::string_view sql,
                                                        std::span<const SqlValue> parameters = {});
// Runs one statement that returns no rows; the result is the number of rows changed.
std::expected<int, SqliteFailure> execute(Connection& connection, std::string_view sql,
                                          std::span<const SqlValue> parameters = {});

// Writer open: creates the directory (private to the user) and its missing
// parents, opens quarn.db read-write, sets the busy timeout, switches the
// file to WAL and runs the idempotent schema batch.
std::expected<Connection, RegistryError> open_registry(const std::filesystem::path& config_dir);
// Reader open: read-only, busy timeout only; fails when the file does not exist.
std::expected<Connection, RegistryError> open_registry_read_only(const std::filesystem::path& config_dir);

// Whether the one-time import of the older project list has run.
std::expected<bool, RegistryError> legacy_import_done(Connection& connection);

struct LegacyRow {
  std::string path;
  std::string data;  // compact JSON text
};
// Inserts the rows that are still missing (one autocommit statement each),
// then writes the marker. Stops at the first failing statement.
std::expected<void, RegistryError> import_legacy_projects(Connection& connection,
                                                          std::span<const LegacyRow> rows);

struct ProjectRow {
  std::string path;
  std::string data;
};
// Every row whose data is a JSON object, in the order SQLite returns them.
std::expected<std::vector<ProjectRow>, RegistryError> read_project_rows(Connection& connection);
// Every row as read, in the same order and with the same failures, handed
// to `visit` unfiltered: for a caller that parses each data text anyway.
std::expected<void, RegistryError> visit_project_rows(Connection& connection,
                                                      const std::function<void(ProjectRow&& row)>& visit);

// The statements on single rows of the projects table, the one place their
// SQL is written. Each hands SQLite's failure back unchanged.
// The stored data of the row at `path` as SQLite gives it (a text unless
// another program wrote something else); nothing when there is no such row.
std::expected<std::optional<SqlValue>, SqliteFailure> select_row_data(Connection& connection, std::string_view path);
std::expected<bool, SqliteFailure> has_row(Connection& connection, std::string_view path);
std::expected<bool, SqliteFailure> has_any_row(Connection& connection);
// json_extract of the data's version, architecture and changeset, in that
// order; nothing when there is no such row.
std::expected<std::optional<SqlRow>, SqliteFailure> select_version_facts(Connection& connection, std::string_view path);
// Each returns the number of rows changed.
std::expected<int, SqliteFailure> insert_row(Connection& connection, std::string_view path, std::string_view data,
                                             std::int64_t updated_at);
// INSERT OR REPLACE: the row whatever the path held before.
std::expected<int, SqliteFailure> replace_row(Connection& connection, std::string_view path, std::string_view data,
                                              std::int64_t updated_at);
std::expected<int, SqliteFailure> update_row(Connection& connection, std::string_view path, std::string_view data,
                                             std::int64_t updated_at);
std::expected<int, SqliteFailure> delete_row(Connection& connection, std::string_view path);

}  // namespace quarn_project_registry
