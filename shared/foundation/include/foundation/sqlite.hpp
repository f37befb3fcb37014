#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// The one way the program talks to SQLite: a connection that waits for
// other processes' locks, prepared statements with typed binds and columns,
// and transactions that roll back unless committed. Each database's owner
// keeps its own schema and statements; this layer only runs them.
namespace foundation::sqlite {

enum class ErrorKind : std::uint8_t {
  Busy,          // another connection holds the lock past the busy time-out
  Locked,        // a conflict inside this connection (a table in use)
  Corrupt,       // the file's content is damaged
  NotADatabase,  // the file is not an SQLite database at all
  ReadOnly,      // a write to a database opened (or only openable) read-only
  CantOpen,      // the file or its folder could not be opened
  Constraint,    // a UNIQUE, PRIMARY KEY, NOT NULL, CHECK or foreign key refusal
  Mismatch,      // a value of the wrong type, as the caller or SQLite judged it
  Range,         // a parameter index or count out of range
  Misuse,        // the library used out of order (a closed connection, say)
  Full,          // the disk or the database is full
  Io,            // the operating system failed a read or a write
  Other,
};

// SQLite's result codes that callers compare against. The values are
// SQLite's own and never change between versions.
namespace result_code {
inline constexpr int Error = 1;
inline constexpr int Busy = 5;
inline constexpr int Locked = 6;
inline constexpr int ReadOnly = 8;
inline constexpr int Corrupt = 11;
inline constexpr int CantOpen = 14;
inline constexpr int Constraint = 19;
inline constexpr int Mismatch = 20;
inline constexpr int Misuse = 21;
inline constexpr int Range = 25;
inline constexpr int NotADatabase = 26;
inline constexpr int ConstraintPrimaryKey = Constraint | (6 << 8);
}  // namespace result_code

struct Error {
  ErrorKind kind = ErrorKind::Other;
  int code = 0;           // SQLite's primary result code
  int extended_code = 0;  // SQLite's extended result code (equal to `code` when there is none)
  // SQLite's English message at the moment of the failure, or the layer's
  // own for a check it made. It names neither the file nor a bound value.
  std::string detail;

  // An error made by a caller's own check, with the given SQLite code
  // (primary or extended).
  static Error with_code(int code, std::string detail);
};

template <typename T>
using Result = std::expected<T, Error>;

// The kind of a primary or extended result code.
ErrorKind kind_of(int code);
// SQLite's fixed English description of a result code ("database is locked").
std::string description(int code);
// The linked library's version, as text ("3.40.1") and as a number (3040001).
std::string library_version();
int library_version_number();

enum class OpenMode : std::uint8_t { ReadWriteCreate, ReadWrite, ReadOnly };

struct OpenOptions {
  OpenMode mode = OpenMode::ReadWriteCreate;
  // How long a statement waits for another connection's lock before it
  // fails with Busy; the shared databases all wait five seconds.
  std::chrono::milliseconds busy_timeout{5000};
  // SQLite quietly opens a file it may not write read-only; with this set
  // a read-write open of such a file fails with ReadOnly instead.
  bool refuse_read_only_fallback = false;
};

enum class ColumnType : std::uint8_t { Integer, Float, Text, Blob, Null };

// Which file a path names: its device and inode. A file renamed or replaced
// under a connection keeps its identity while the path moves on to another.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

class Connection;

// One prepared statement, finalised when dropped. It must not outlive its
// connection. A failed bind is kept and reported by the next step, so binds
// chain: `statement.bind_text(1, key).bind_int64(2, now).run()`.
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1, as in the SQL text's `?1`.
  Statement& bind_int64(int index, std::int64_t value);
  Statement& bind_double(int index, double value);
  Statement& bind_text(int index, std::string_view value);
  Statement& bind_null(int index);
  // Nothing binds NULL.
  Statement& bind_optional_text(int index, std::optional<std::string_view> value);
  int parameter_count() const;

  // True while a row is ready, false once the statement is done. A
  // statement of only white space or a comment is done at once.
  Result<bool> step();
  // Steps until done, skipping any rows.
  Result<void> run();

  // Columns count from 0 and are read while a row is ready. A NULL reads
  // as 0 or an empty text; the optional readers tell NULL apart.
  int column_count() const;
  std::string column_name(int index) const;
  ColumnType column_type(int index) const;
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  std::string column_text(int index) const;
  std::optional<std::int64_t> column_optional_int64(int index) const;
  std::optional<std::string> column_optional_text(int index) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  void keep_bind_failure(int rc);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::optional<Error> bind_failure_;
};

// One open database connection, closed when dropped. It has no mutex of its
// own: one thread uses it at a time, and threads that work in parallel open
// their own.
class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens `path` as a plain file name: a name that starts with "file:" is
  // never read as a URI.
  static Result<Connection> open(const std::filesystem::path& path, const OpenOptions& options = {});

  explicit operator bool() const { return db_ != nullptr; }

  // Prepared anew for each use; the connections live for a few operations.
  Result<Statement> prepare(std::string_view sql) const;
  // Runs a batch of statements separated by semicolons, none with parameters.
  Result<void> exec(std::string_view sql) const;

  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // True while a transaction is open (SQLite's autocommit is off).
  bool in_transaction() const;
  void set_busy_timeout(std::chrono::milliseconds timeout) const;
  // The connection's most recent failure as SQLite records it.
  Error last_error() const;

  // The device and inode of the database file, as long as the path it was
  // opened by still names the file this connection has open (SQLite itself
  // compares the inodes); nothing once the file was renamed, removed or
  // replaced under it, and for a database in memory. SQLite writes into a
  // renamed file in write-ahead mode as if nothing happened (it only skips
  // its checkpoint when closing one), so a program that shares a file with
  // others that may set it aside asks this before it writes.
  [[nodiscard]] std::optional<FileIdentity> file_identity() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// A write transaction opened with BEGIN IMMEDIATE, so that it takes the
// write lock at once (waiting within the busy time-out) instead of failing
// half-way through. Dropped without a commit, it rolls back.
class Transaction {
 public:
  static Result<Transaction> begin_immediate(const Connection& connection);

  ~Transaction();
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Commits. A COMMIT that fails (a reader holding the lock, a full disk)
  // leaves the transaction open; it is rolled back here, so the half-done
  // work is never committed by a later statement and the write lock is free.
  Result<void> commit();
  // Rolls back now; dropping the guard does the same.
  void rollback();

 private:
  explicit Transaction(const Connection& connection) : connection_(&connection) {}
  const Connection* connection_ = nullptr;
};

}  // namespace foundation::sqlite
