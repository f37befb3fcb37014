#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <variant>

#include "foundation/sqlite_set_aside.hpp"

#include "quarn_store/config_dir.hpp"
#include "statements.hpp"

namespace quarn_accounts {

namespace fs = std::filesystem;
namespace sqlite = foundation::sqlite;
using detail::exec_batch;

std::string AccountsError::text() const { return cause.empty() ? message : message + ": " + cause; }

namespace {

constexpr std::chrono::milliseconds kBusyTimeout{5000};
constexpr int kMinimumEngine = 3024000;
// A fresh file always passes the check, so one set-aside is the normal case;
// a file that keeps failing means something else rewrites it, and looping
// forever would hang the caller.
constexpr int kMaxSetAsides = 3;

constexpr const char* kSchema =
    "PRAGMA user_version = 1;"
    "CREATE TABLE IF NOT EXISTS accounts ("
    "foreign_key TEXT PRIMARY KEY,"
    " name TEXT NOT NULL DEFAULT '',"
    " email TEXT NOT NULL DEFAULT '',"
    " primary_org TEXT NOT NULL DEFAULT '',"
    " compliance_key TEXT NOT NULL DEFAULT '',"
    " created_at TEXT NOT NULL DEFAULT '',"
    " has_valid_vorna_token INTEGER NOT NULL DEFAULT 0,"
    " updated_at INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS active_account ("
    "consumer TEXT PRIMARY KEY,"
    " foreign_key TEXT);"
    "CREATE TABLE IF NOT EXISTS meta ("
    "key TEXT PRIMARY KEY,"
    " value TEXT NOT NULL);";

// How many times one open or one write starts over because the file was
// replaced under it; each start-over means another program replaced the
// file in that very moment, so a few are plenty.
constexpr int kMaxStartOvers = 8;

Result<sqlite::Connection> open_connection(const fs::path& file, sqlite::OpenMode mode, std::string_view failure) {
  auto conn = sqlite::Connection::open(file, {.mode = mode, .busy_timeout = kBusyTimeout});
  if (!conn) {
    return std::unexpected(
        AccountsError{AccountsErrorKind::OpenFailed, std::string(failure), conn.error().detail, conn.error().code});
  }
  return std::move(*conn);
}

// One attempt of the read-write open.
struct Healthy {
  sqlite::Connection conn;
  sqlite::FileIdentity identity;
};
struct Damaged {
  sqlite::FileIdentity identity;  // of the file that failed the check, closed by now
};
struct Replaced {};  // the path named another file before the attempt was done
using Attempt = std::variant<Healthy, Damaged, Replaced>;

Result<Attempt> open_once(const fs::path& file) {
  auto conn = open_connection(file, sqlite::OpenMode::ReadWriteCreate, "failed to open " + file.string());
  if (!conn) return std::unexpected(conn.error());

  {
    auto wal = detail::prepare(*conn, "PRAGMA journal_mode = WAL");
    if (!wal) return std::unexpected(wal.error());
    auto row = detail::step(*wal);  // the answer row is read, not compared
    if (!row) return std::unexpected(row.error());
  }
  if (auto r = exec_batch(*conn, "PRAGMA synchronous = NORMAL;"); !r) return std::unexpected(r.error());

  auto healthy = detail::check_integrity(*conn);
  if (!healthy) return std::unexpected(healthy.error());
  // Having read the file, the connection holds its share of the file's lock
  // in write-ahead mode, so no opener of this program can set it aside from
  // here on; one that did so before shows as another file at the path.
  auto identity = conn->file_identity();
  if (!identity) return Replaced{};
  if (!*healthy) return Damaged{*identity};

  // The schema batch writes, so it runs under the write lock with the same
  // check as every later write.
  {
    auto transaction = sqlite::Transaction::begin_immediate(*conn);
    if (!transaction) return std::unexpected(detail::sqlite_error(transaction.error(), "an accounts.db statement failed"));
    if (conn->file_identity() != identity) return Replaced{};
    if (auto r = exec_batch(*conn, kSchema); !r) return std::unexpected(r.error());
    if (auto committed = transaction->commit(); !committed) {
      return std::unexpected(detail::sqlite_error(committed.error(), "an accounts.db statement failed"));
    }
  }
  ::chmod(file.c_str(), 0600);  // best effort, as the other program does
  return Healthy{std::move(*conn), *identity};
}

AccountsError set_aside_error(const sqlite::SetAsideError& error) {
  return AccountsError{AccountsErrorKind::SetAsideFailed, error.message, error.cause};
}

}  // namespace

fs::path corrupt_aside_path(const fs::path& file) { return sqlite::set_aside_path(file); }

Result<bool> check_integrity(const Connection& conn) { return detail::check_integrity(conn.sqlite()); }

Result<bool> detail::check_integrity(const sqlite::Connection& conn) {
  auto stmt = detail::prepare(conn, "PRAGMA integrity_check");
  if (!stmt) return std::unexpected(stmt.error());
  int rows = 0;
  bool ok = false;
  for (;;) {
    auto row = detail::step(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    ok = rows == 0 && stmt->column_type(0) == sqlite::ColumnType::Text && stmt->column_text(0) == "ok";
    ++rows;
  }
  return rows == 1 && ok;
}

Result<Connection> accounts_db_open(const fs::path& dir) {
  int set_asides = 0;
  for (int start_overs = 0;; ++start_overs) {
    if (sqlite::library_version_number() < kMinimumEngine) {
      return std::unexpected(AccountsError{
          AccountsErrorKind::EngineTooOld,
          std::string("accounts.db needs SQLite 3.24.0+ for UPSERT support (linked engine reports ") +
              sqlite::library_version() + ")",
          {}});
    }
    if (auto made = quarn_store::ensure_private_dir(dir); !made) {
      return std::unexpected(AccountsError{AccountsErrorKind::DirectoryFailed, "failed to create " + dir.string(),
                                           made.error().text()});
    }
    ::chmod(dir.c_str(), 0700);

    fs::path file = dir / kFileName;
    auto attempt = open_once(file);
    if (!attempt) return std::unexpected(attempt.error());
    if (auto* healthy = std::get_if<Healthy>(&*attempt)) {
      return detail::ConnectionAccess::make(dir, std::move(healthy->conn), healthy->identity);
    }
    if (start_overs >= kMaxStartOvers) {
      return std::unexpected(AccountsError{AccountsErrorKind::OpenFailed,
                                           "failed to open " + file.string() + ": it kept being replaced", {}});
    }
    const auto* damaged = std::get_if<Damaged>(&*attempt);
    if (damaged == nullptr) continue;  // replaced meanwhile: open what is there now

    if (set_asides >= kMaxSetAsides) {
      return std::unexpected(AccountsError{
          AccountsErrorKind::StillDamaged,
          file.string() + " was still damaged after " + std::to_string(kMaxSetAsides) +
              " set-asides; leaving it in place",
          {}});
    }
    auto moved = sqlite::set_aside_damaged_file(file, damaged->identity, corrupt_aside_path(file), kBusyTimeout);
    if (!moved) return std::unexpected(set_aside_error(moved.error()));
    if (*moved == sqlite::SetAside::Moved) ++set_asides;
  }
}

Result<std::optional<Connection>> open_read_only(const fs::path& dir) {
  fs::path file = dir / kFileName;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<Connection>{};
    return std::unexpected(AccountsError{AccountsErrorKind::InspectFailed,
                                         "failed to inspect " + file.string(), std::strerror(errno)});
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(AccountsError{AccountsErrorKind::NotRegularFile,
                                         file.string() + " exists but is not a regular file", {}});
  }
  auto conn = open_connection(file, sqlite::OpenMode::ReadOnly, "failed to open " + file.string() + " read-only");
  if (!conn) return std::unexpected(conn.error());
  return std::optional<Connection>(detail::ConnectionAccess::make({}, std::move(*conn), {}));
}

namespace detail {

Connection ConnectionAccess::make(fs::path dir, sqlite::Connection sqlite, sqlite::FileIdentity identity) {
  Connection conn;
  conn.dir_ = std::move(dir);
  conn.sqlite_ = std::move(sqlite);
  conn.identity_ = identity;
  return conn;
}

Result<void> ConnectionAccess::write(const Connection& conn,
                                     const std::function<Result<void>(const Connection&)>& statement) {
  if (conn.dir_.empty()) return statement(conn);
  for (int start_overs = 0;; ++start_overs) {
    {
      auto transaction = sqlite::Transaction::begin_immediate(conn.sqlite_);
      if (!transaction) return std::unexpected(sqlite_error(transaction.error(), "an accounts.db statement failed"));
      // Under the write lock the file cannot be set aside by an opener of
      // this program, so a path that names this file now still does when
      // the write commits.
      if (conn.sqlite_.file_identity() == conn.identity_) {
        if (auto done = statement(conn); !done) return done;
        if (auto committed = transaction->commit(); !committed) {
          return std::unexpected(sqlite_error(committed.error(), "an accounts.db statement failed"));
        }
        return {};
      }
    }
    if (start_overs >= kMaxStartOvers) {
      return std::unexpected(AccountsError{AccountsErrorKind::OpenFailed,
                                           "failed to open " + (conn.dir_ / kFileName).string() +
                                               ": it kept being replaced",
                                           {}});
    }
    auto fresh = accounts_db_open(conn.dir_);
    if (!fresh) return std::unexpected(fresh.error());
    conn.sqlite_ = std::move(fresh->sqlite_);
    conn.identity_ = fresh->identity_;
  }
}

}  // namespace detail

}  // namespace quarn_accounts
