#include "quarn_project_registry/registry.hpp"

#include <cerrno>
#include <climits>
#include <system_error>

#include <sys/stat.h>

#include "quarn_store/config_dir.hpp"
#include "quarn_store/document_file.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_project_registry {
namespace {

namespace sqlite = foundation::sqlite;
namespace result_code = foundation::sqlite::result_code;

SqliteFailure failure_of(const sqlite::Error& error) {
  return SqliteFailure{error.code, error.extended_code, error.detail};
}

SqliteFailure access_failure(int code, std::string message) {
  return SqliteFailure{code & 0xff, code, std::move(message)};
}

std::expected<void, SqliteFailure> bind_all(sqlite::Statement& stmt, std::span<const SqlValue> parameters) {
  const int expected_count = stmt.parameter_count();
  if (expected_count != static_cast<int>(parameters.size())) {
    return std::unexpected(access_failure(
        result_code::Range, "statement takes " + std::to_string(expected_count) + " parameters, " +
                                std::to_string(parameters.size()) + " were given"));
  }
  for (int i = 0; i < expected_count; ++i) {
    const SqlValue& value = parameters[static_cast<std::size_t>(i)];
    if (std::holds_alternative<std::monostate>(value)) {
      stmt.bind_null(i + 1);
    } else if (const auto* n = std::get_if<std::int64_t>(&value)) {
      stmt.bind_int64(i + 1, *n);
    } else if (const auto* d = std::get_if<double>(&value)) {
      stmt.bind_double(i + 1, *d);
    } else {
      stmt.bind_text(i + 1, std::get<std::string>(value));
    }
  }
  return {};
}

SqlValue column_value(const sqlite::Statement& stmt, int column) {
  switch (stmt.column_type(column)) {
    case sqlite::ColumnType::Integer:
      return stmt.column_int64(column);
    case sqlite::ColumnType::Float:
      return stmt.column_double(column);
    case sqlite::ColumnType::Null:
      return std::monostate{};
    default:
      return stmt.column_text(column);
  }
}

template <typename OnRow>
std::expected<void, SqliteFailure> run(Connection& connection, std::string_view sql,
                                       std::span<const SqlValue> parameters, OnRow&& on_row) {
  if (!connection) return std::unexpected(access_failure(result_code::Misuse, "the connection is closed"));
  auto stmt = connection.prepare(sql);
  if (!stmt) return std::unexpected(failure_of(stmt.error()));
  if (auto bound = bind_all(*stmt, parameters); !bound) return bound;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(failure_of(row.error()));
    if (!*row) return {};
    on_row(*stmt);
  }
}

// Wall-clock milliseconds since the Unix epoch (0 before it), clamped to
// the signed 64 bits of the column; one value for every row of an import.
std::int64_t now_millis() {
  const std::uint64_t now = quarn_store::now_millis();
  return now > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(now);
}

bool is_json_object_text(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n\r");
  if (first == std::string::npos || text[first] != '{') return false;
  const auto parsed = quarn_store::parse_json(text);
  return parsed && parsed->is_object();
}

RegistryError sqlite_error(SqliteFailure failure) { return RegistryError::sqlite(std::move(failure)); }

std::expected<Connection, RegistryError> open_with(const std::filesystem::path& file, sqlite::OpenMode mode) {
  auto connection =
      Connection::open(file, {.mode = mode, .busy_timeout = std::chrono::milliseconds(kBusyTimeoutMs)});
  if (!connection) return std::unexpected(sqlite_error(failure_of(connection.error())));
  return std::move(*connection);
}

constexpr std::string_view kSchemaBatch =
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS projects (path TEXT PRIMARY KEY, data TEXT NOT NULL, "
    "updated_at INTEGER NOT NULL);";

}  // namespace

std::expected<Transaction, SqliteFailure> begin_write(Connection& connection) {
  auto begun = Transaction::begin_immediate(connection);
  if (!begun) return std::unexpected(failure_of(begun.error()));
  return std::move(*begun);
}

std::expected<void, SqliteFailure> commit(Transaction& transaction) {
  auto committed = transaction.commit();
  if (!committed) return std::unexpected(failure_of(committed.error()));
  return {};
}

std::expected<std::vector<SqlRow>, SqliteFailure> query(Connection& connection, std::string_view sql,
                                                        std::span<const SqlValue> parameters) {
  std::vector<SqlRow> rows;
  auto ran = run(connection, sql, parameters, [&](const sqlite::Statement& stmt) {
    SqlRow row;
    const int columns = stmt.column_count();
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) row.push_back(column_value(stmt, c));
    rows.push_back(std::move(row));
  });
  if (!ran) return std::unexpected(ran.error());
  return rows;
}

std::expected<int, SqliteFailure> execute(Connection& connection, std::string_view sql,
                                          std::span<const SqlValue> parameters) {
  auto ran = run(connection, sql, parameters, [](const sqlite::Statement&) {});
  if (!ran) return std::unexpected(ran.error());
  return static_cast<int>(connection.changes());
}

std::expected<Connection, RegistryError> open_registry(const std::filesystem::path& config_dir) {
  // The configuration directory holds the user's project list and other
  // programs' state: created private to the user, like every folder the
  // store makes there.
  if (auto made = quarn_store::ensure_private_dir(config_dir); !made) {
    const auto& cause = made.error().cause;
    return std::unexpected(RegistryError::io(cause ? IoFailure::from_errno(cause.value())
                                                   : IoFailure::with_kind(IoKind::Other, made.error().text())));
  }
  auto connection = open_with(config_dir / kRegistryFileName, sqlite::OpenMode::ReadWriteCreate);
  if (!connection) return connection;
  if (auto wal = query(*connection, "PRAGMA journal_mode=WAL"); !wal) {
    return std::unexpected(sqlite_error(wal.error()));
  }
  if (auto schema = connection->exec(kSchemaBatch); !schema) {
    return std::unexpected(sqlite_error(failure_of(schema.error())));
  }
  return connection;
}

std::expected<Connection, RegistryError> open_registry_read_only(const std::filesystem::path& config_dir) {
  return open_with(config_dir / kRegistryFileName, sqlite::OpenMode::ReadOnly);
}

std::expected<bool, RegistryError> legacy_import_done(Connection& connection) {
  const SqlValue marker = std::string(kLegacyImportMarker);
  auto rows = query(connection, "SELECT value FROM meta WHERE key = ?1", {&marker, 1});
  if (!rows) return std::unexpected(sqlite_error(rows.error()));
  return !rows->empty();
}

std::expected<void, RegistryError> import_legacy_projects(Connection& connection,
                                                          std::span<const LegacyRow> rows) {
  const std::int64_t now = now_millis();
  for (const auto& row : rows) {
    const SqlValue parameters[] = {row.path, row.data, now};
    auto inserted = execute(connection, "INSERT OR IGNORE INTO projects (path, data, updated_at) VALUES (?1, ?2, ?3)",
                            parameters);
    if (!inserted) return std::unexpected(sqlite_error(inserted.error()));
  }
  const SqlValue marker = std::string(kLegacyImportMarker);
  auto marked = execute(connection, "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, '1')", {&marker, 1});
  if (!marked) return std::unexpected(sqlite_error(marked.error()));
  return {};
}

std::expected<void, RegistryError> visit_project_rows(Connection& connection,
                                                      const std::function<void(ProjectRow&& row)>& visit) {
  std::optional<SqliteFailure> conversion;
  auto ran = run(connection, "SELECT path, data FROM projects", {}, [&](const sqlite::Statement& stmt) {
    if (conversion) return;
    for (int c = 0; c < 2; ++c) {
      if (stmt.column_type(c) != sqlite::ColumnType::Text) {
        conversion = access_failure(result_code::Mismatch, "Invalid column type " +
                                                         std::string(c == 0 ? "for path" : "for data") +
                                                         " at index " + std::to_string(c));
        return;
      }
    }
    visit(ProjectRow{stmt.column_text(0), stmt.column_text(1)});
  });
  if (!ran) return std::unexpected(sqlite_error(ran.error()));
  if (conversion) return std::unexpected(sqlite_error(*conversion));
  return {};
}

std::expected<std::vector<ProjectRow>, RegistryError> read_project_rows(Connection& connection) {
  std::vector<ProjectRow> rows;
  auto visited = visit_project_rows(connection, [&](ProjectRow&& row) {
    if (is_json_object_text(row.data)) rows.push_back(std::move(row));
  });
  if (!visited) return std::unexpected(std::move(visited.error()));
  return rows;
}

std::expected<std::optional<SqlValue>, SqliteFailure> select_row_data(Connection& connection, std::string_view path) {
  const SqlValue key = std::string(path);
  auto rows = query(connection, "SELECT data FROM projects WHERE path = ?1", {&key, 1});
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<SqlValue>();
  return std::optional<SqlValue>(std::move((*rows)[0][0]));
}

std::expected<bool, SqliteFailure> has_row(Connection& connection, std::string_view path) {
  const SqlValue key = std::string(path);
  auto rows = query(connection, "SELECT 1 FROM projects WHERE path = ?1", {&key, 1});
  if (!rows) return std::unexpected(rows.error());
  return !rows->empty();
}

std::expected<bool, SqliteFailure> has_any_row(Connection& connection) {
  auto rows = query(connection, "SELECT 1 FROM projects LIMIT 1");
  if (!rows) return std::unexpected(rows.error());
  return !rows->empty();
}

std::expected<std::optional<SqlRow>, SqliteFailure> select_version_facts(Connection& connection, std::string_view path) {
  const SqlValue key = std::string(path);
  auto rows = query(connection,
                    "SELECT json_extract(data, '$.version'), json_extract(data, '$.architecture'), "
                    "json_extract(data, '$.changeset') FROM projects WHERE path = ?1",
                    {&key, 1});
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<SqlRow>();
  return std::optional<SqlRow>(std::move((*rows)[0]));
}

std::expected<int, SqliteFailure> insert_row(Connection& connection, std::string_view path, std::string_view data,
                                             std::int64_t updated_at) {
  const SqlValue parameters[] = {std::string(path), std::string(data), updated_at};
  return execute(connection, "INSERT INTO projects (path, data, updated_at) VALUES (?1, ?2, ?3)", parameters);
}

std::expected<int, SqliteFailure> replace_row(Connection& connection, std::string_view path, std::string_view data,
                                              std::int64_t updated_at) {
  const SqlValue parameters[] = {std::string(path), std::string(data), updated_at};
  return execute(connection, "INSERT OR REPLACE INTO projects (path, data, updated_at) VALUES (?1, ?2, ?3)",
                 parameters);
}

std::expected<int, SqliteFailure> update_row(Connection& connection, std::string_view path, std::string_view data,
                                             std::int64_t updated_at) {
  const SqlValue parameters[] = {std::string(data), updated_at, std::string(path)};
  return execute(connection, "UPDATE projects SET data = ?1, updated_at = ?2 WHERE path = ?3", parameters);
}

std::expected<int, SqliteFailure> delete_row(Connection& connection, std::string_view path) {
  const SqlValue key = std::string(path);
  return execute(connection, "DELETE FROM projects WHERE path = ?1", {&key, 1});
}

}  // namespace quarn_project_registry
