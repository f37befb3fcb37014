#include "foundation/sqlite.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <utility>

namespace foundation::sqlite {
namespace {

static_assert(result_code::Busy == SQLITE_BUSY && result_code::Locked == SQLITE_LOCKED &&
              result_code::ReadOnly == SQLITE_READONLY && result_code::Corrupt == SQLITE_CORRUPT &&
              result_code::CantOpen == SQLITE_CANTOPEN && result_code::Constraint == SQLITE_CONSTRAINT &&
              result_code::Mismatch == SQLITE_MISMATCH && result_code::Misuse == SQLITE_MISUSE &&
              result_code::Range == SQLITE_RANGE && result_code::NotADatabase == SQLITE_NOTADB &&
              result_code::Error == SQLITE_ERROR &&
              result_code::ConstraintPrimaryKey == SQLITE_CONSTRAINT_PRIMARYKEY);

// The failure of a call that returned `rc` on `db`, with the message SQLite
// keeps for the connection (or the code's description when there is no
// connection to ask).
Error error_from(sqlite3* db, int rc) {
  const int extended = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  return Error{kind_of(extended), rc & 0xff, extended, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
}

int open_flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::ReadWriteCreate: return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    case OpenMode::ReadWrite: return SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    case OpenMode::ReadOnly: return SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
  }
  return SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
}

// A library built to read names that start with "file:" as URIs (as many
// system builds are) would take a relative folder of that name for a URI,
// and its query part could even make the file a private memory database;
// "./" in front keeps it the plain path it is.
std::string file_name(const std::filesystem::path& path) {
  const std::string& text = path.native();
  return text.starts_with("file:") ? "./" + text : text;
}

}  // namespace

Error Error::with_code(int code, std::string detail) {
  return Error{kind_of(code), code & 0xff, code, std::move(detail)};
}

ErrorKind kind_of(int code) {
  switch (code & 0xff) {
    case SQLITE_BUSY: return ErrorKind::Busy;
    case SQLITE_LOCKED: return ErrorKind::Locked;
    case SQLITE_CORRUPT: return ErrorKind::Corrupt;
    case SQLITE_NOTADB: return ErrorKind::NotADatabase;
    case SQLITE_READONLY: return ErrorKind::ReadOnly;
    case SQLITE_CANTOPEN: return ErrorKind::CantOpen;
    case SQLITE_CONSTRAINT: return ErrorKind::Constraint;
    case SQLITE_MISMATCH: return ErrorKind::Mismatch;
    case SQLITE_RANGE: return ErrorKind::Range;
    case SQLITE_MISUSE: return ErrorKind::Misuse;
    case SQLITE_FULL: return ErrorKind::Full;
    case SQLITE_IOERR: return ErrorKind::Io;
    default: return ErrorKind::Other;
  }
}

std::string description(int code) { return sqlite3_errstr(code); }
std::string library_version() { return sqlite3_libversion(); }
int library_version_number() { return sqlite3_libversion_number(); }

// --- Statement ---

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      bind_failure_(std::move(other.bind_failure_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    bind_failure_ = std::move(other.bind_failure_);
  }
  return *this;
}

void Statement::keep_bind_failure(int rc) {
  if (rc != SQLITE_OK && !bind_failure_) bind_failure_ = error_from(db_, rc);
}

Statement& Statement::bind_int64(int index, std::int64_t value) {
  if (stmt_ != nullptr) keep_bind_failure(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind_double(int index, double value) {
  if (stmt_ != nullptr) keep_bind_failure(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind_text(int index, std::string_view value) {
  if (stmt_ != nullptr) {
    keep_bind_failure(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  return *this;
}

Statement& Statement::bind_null(int index) {
  if (stmt_ != nullptr) keep_bind_failure(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind_optional_text(int index, std::optional<std::string_view> value) {
  return value ? bind_text(index, *value) : bind_null(index);
}

int Statement::parameter_count() const { return stmt_ != nullptr ? sqlite3_bind_parameter_count(stmt_) : 0; }

Result<bool> Statement::step() {
  if (bind_failure_) return std::unexpected(*bind_failure_);
  if (stmt_ == nullptr) return false;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_from(db_, rc));
}

Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

int Statement::column_count() const { return stmt_ != nullptr ? sqlite3_column_count(stmt_) : 0; }

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name != nullptr ? name : "";
}

ColumnType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Float;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }
double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string Statement::column_text(int index) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  if (text == nullptr) return {};
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::optional<std::int64_t> Statement::column_optional_int64(int index) const {
  if (column_type(index) == ColumnType::Null) return std::nullopt;
  return column_int64(index);
}

std::optional<std::string> Statement::column_optional_text(int index) const {
  if (column_type(index) == ColumnType::Null) return std::nullopt;
  return column_text(index);
}

// --- Connection ---

Connection::~Connection() { sqlite3_close_v2(db_); }

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Result<Connection> Connection::open(const std::filesystem::path& path, const OpenOptions& options) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file_name(path).c_str(), &db, open_flags(options.mode), nullptr);
  Connection connection(db);
  if (rc != SQLITE_OK) return std::unexpected(error_from(db, rc));
  if (options.refuse_read_only_fallback && options.mode != OpenMode::ReadOnly && sqlite3_db_readonly(db, "main") == 1) {
    return std::unexpected(Error::with_code(SQLITE_READONLY, sqlite3_errstr(SQLITE_READONLY)));
  }
  connection.set_busy_timeout(options.busy_timeout);
  return connection;
}

Result<Statement> Connection::prepare(std::string_view sql) const {
  if (db_ == nullptr) return std::unexpected(Error::with_code(SQLITE_MISUSE, "the connection is closed"));
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error_from(db_, rc));
  }
  return Statement(db_, stmt);
}

Result<void> Connection::exec(std::string_view sql) const {
  if (db_ == nullptr) return std::unexpected(Error::with_code(SQLITE_MISUSE, "the connection is closed"));
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  Error error = error_from(db_, rc);
  if (message != nullptr) error.detail = message;
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

std::int64_t Connection::changes() const { return db_ != nullptr ? sqlite3_changes64(db_) : 0; }

bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

void Connection::set_busy_timeout(std::chrono::milliseconds timeout) const {
  if (db_ != nullptr) sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
}

Error Connection::last_error() const {
  if (db_ == nullptr) return Error::with_code(SQLITE_MISUSE, "the connection is closed");
  return error_from(db_, sqlite3_errcode(db_));
}

namespace {

// True when the path the connection opened no longer names its file.
bool main_file_has_moved(sqlite3* db) {
  int moved = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return false;
  return moved != 0;
}

std::optional<FileIdentity> identity_of(const char* path) {
  struct stat info {};
  if (::stat(path, &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

std::optional<FileIdentity> Connection::file_identity() const {
  if (db_ == nullptr) return std::nullopt;
  const char* path = sqlite3_db_filename(db_, "main");
  if (path == nullptr || *path == '\0') return std::nullopt;
  // SQLite compares only the inode of the path with its file's; reading the
  // path before and after that check gives the device too, and two equal
  // readings around it can only be the file SQLite has open.
  const auto before = identity_of(path);
  if (!before || main_file_has_moved(db_)) return std::nullopt;
  const auto after = identity_of(path);
  if (after != before) return std::nullopt;
  return before;
}

// --- Transaction ---

Result<Transaction> Transaction::begin_immediate(const Connection& connection) {
  if (auto begun = connection.exec("BEGIN IMMEDIATE"); !begun) return std::unexpected(std::move(begun.error()));
  return Transaction(connection);
}

Transaction::~Transaction() { rollback(); }

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

Result<void> Transaction::commit() {
  const Connection* connection = std::exchange(connection_, nullptr);
  if (connection == nullptr) return std::unexpected(Error::with_code(SQLITE_MISUSE, "the transaction has ended"));
  auto committed = connection->exec("COMMIT");
  if (!committed && connection->in_transaction()) (void)connection->exec("ROLLBACK");
  return committed;
}

void Transaction::rollback() {
  const Connection* connection = std::exchange(connection_, nullptr);
  if (connection != nullptr && connection->in_transaction()) (void)connection->exec("ROLLBACK");
}

}  // namespace foundation::sqlite
