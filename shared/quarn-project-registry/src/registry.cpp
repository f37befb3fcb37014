#include "quarn_project_registry/registry.hpp"

#include <cerrno>
#include <climits>
#include <system_error>

#include <sys/stat.h>

#include <sqlite3.h>

#include "quarn_store/config_dir.hpp"
#include "quarn_store/document_file.hpp"
#include "quarn_store/json.hpp"

namespace quarn_project_registry {
namespace {

SqliteFailure failure_of(sqlite3* db, int code) {
  SqliteFailure failure;
  failure.primary_code = code & 0xff;
  failure.extended_code = db ? sqlite3_extended_errcode(db) : code;
  if (db) {
    failure.message = sqlite3_errmsg(db);
  }
  return failure;
}

SqliteFailure access_failure(int code, std::string message) {
  return SqliteFailure{code & 0xff, code, std::move(message)};
}

class Statement {
 public:
  Statement() = default;
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt** out() { return &stmt_; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::expected<void, SqliteFailure> bind_all(sqlite3* db, sqlite3_stmt* stmt,
                                            std::span<const SqlValue> parameters) {
  const int expected_count = sqlite3_bind_parameter_count(stmt);
  if (expected_count != static_cast<int>(parameters.size())) {
    return std::unexpected(access_failure(
        SQLITE_RANGE, "statement takes " + std::to_string(expected_count) + " parameters, " +
                          std::to_string(parameters.size()) + " were given"));
  }
  for (int i = 0; i < expected_count; ++i) {
    const SqlValue& value = parameters[static_cast<std::size_t>(i)];
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
      rc = sqlite3_bind_null(stmt, i + 1);
    } else if (const auto* n = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt, i + 1, *n);
    } else if (const auto* d = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(stmt, i + 1, *d);
    } else {
      const auto& text = std::get<std::string>(value);
      rc = sqlite3_bind_text64(stmt, i + 1, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return std::unexpected(failure_of(db, rc));
  }
  return {};
}

SqlValue column_value(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, column);
    case SQLITE_NULL:
      return std::monostate{};
    default: {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      const int size = sqlite3_column_bytes(stmt, column);
      return std::string(bytes ? bytes : "", static_cast<std::size_t>(size));
    }
  }
}

template <typename OnRow>
std::expected<void, SqliteFailure> run(Connection& connection, std::string_view sql,
                                       std::span<const SqlValue> parameters, OnRow&& on_row) {
  sqlite3* db = connection.handle();
  if (db == nullptr) return std::unexpected(access_failure(SQLITE_MISUSE, "the connection is closed"));
  Statement stmt;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), stmt.out(), nullptr);
  if (rc != SQLITE_OK) return std::unexpected(failure_of(db, rc));
  if (stmt.get() == nullptr) return {};  // only white space or a comment
  if (auto bound = bind_all(db, stmt.get(), parameters); !bound) return bound;
  while (true) {
    rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return std::unexpected(failure_of(db, rc));
    on_row(stmt.get());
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

std::expected<Connection, RegistryError> open_with(const std::filesystem::path& file, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  Connection connection(db);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(failure_of(db, rc)));
  sqlite3_extended_result_codes(db, 1);
  const int timeout_rc = sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (timeout_rc != SQLITE_OK) return std::unexpected(sqlite_error(failure_of(db, timeout_rc)));
  return connection;
}

constexpr std::string_view kSchemaBatch =
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS projects (path TEXT PRIMARY KEY, data TEXT NOT NULL, "
    "updated_at INTEGER NOT NULL);";

}  // namespace

Connection::~Connection() { sqlite3_close_v2(db_); }

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

std::expected<std::vector<SqlRow>, SqliteFailure> query(Connection& connection, std::string_view sql,
                                                        std::span<const SqlValue> parameters) {
  std::vector<SqlRow> rows;
  auto ran = run(connection, sql, parameters, [&](sqlite3_stmt* stmt) {
    SqlRow row;
    const int columns = sqlite3_column_count(stmt);
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) row.push_back(column_value(stmt, c));
    rows.push_back(std::move(row));
  });
  if (!ran) return std::unexpected(ran.error());
  return rows;
}

std::expected<int, SqliteFailure> execute(Connection& connection, std::string_view sql,
                                          std::span<const SqlValue> parameters) {
  auto ran = run(connection, sql, parameters, [](sqlite3_stmt*) {});
  if (!ran) return std::unexpected(ran.error());
  return sqlite3_changes(connection.handle());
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
  auto connection = open_with(config_dir / kRegistryFileName,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                  SQLITE_OPEN_NOMUTEX);
  if (!connection) return connection;
  sqlite3* db = connection->handle();
  if (auto wal = query(*connection, "PRAGMA journal_mode=WAL"); !wal) {
    return std::unexpected(sqlite_error(wal.error()));
  }
  char* message = nullptr;
  const std::string batch(kSchemaBatch);
  const int rc = sqlite3_exec(db, batch.c_str(), nullptr, nullptr, &message);
  sqlite3_free(message);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(failure_of(db, rc)));
  return connection;
}

std::expected<Connection, RegistryError> open_registry_read_only(const std::filesystem::path& config_dir) {
  return open_with(config_dir / kRegistryFileName, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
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
  auto ran = run(connection, "SELECT path, data FROM projects", {}, [&](sqlite3_stmt* stmt) {
    if (conversion) return;
    for (int c = 0; c < 2; ++c) {
      if (sqlite3_column_type(stmt, c) != SQLITE_TEXT) {
        conversion = access_failure(SQLITE_MISMATCH, "Invalid column type " +
                                                         std::string(c == 0 ? "for path" : "for data") +
                                                         " at index " + std::to_string(c));
        return;
      }
    }
    visit(ProjectRow{std::get<std::string>(column_value(stmt, 0)), std::get<std::string>(column_value(stmt, 1))});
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

}  // namespace quarn_project_registry
