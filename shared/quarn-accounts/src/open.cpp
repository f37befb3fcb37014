#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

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

std::int64_t epoch_millis_or_zero() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

Result<Connection> open_connection(const fs::path& file, sqlite::OpenMode mode, std::string_view failure) {
  auto conn = Connection::open(file, {.mode = mode, .busy_timeout = kBusyTimeout});
  if (!conn) {
    return std::unexpected(
        AccountsError{AccountsErrorKind::OpenFailed, std::string(failure), conn.error().detail, conn.error().code});
  }
  return std::move(*conn);
}

enum class Health { Healthy, Damaged };

// One attempt of the read-write open: the connection of a healthy file, or
// Damaged with the connection already closed.
Result<std::pair<Health, Connection>> open_once(const fs::path& file) {
  auto conn = open_connection(file, sqlite::OpenMode::ReadWriteCreate, "failed to open " + file.string());
  if (!conn) return std::unexpected(conn.error());

  {
    auto wal = detail::prepare(*conn, "PRAGMA journal_mode = WAL");
    if (!wal) return std::unexpected(wal.error());
    auto row = detail::step(*wal);  // the answer row is read, not compared
    if (!row) return std::unexpected(row.error());
  }
  if (auto r = exec_batch(*conn, "PRAGMA synchronous = NORMAL;"); !r) return std::unexpected(r.error());

  auto healthy = check_integrity(*conn);
  if (!healthy) return std::unexpected(healthy.error());
  if (!*healthy) return std::pair{Health::Damaged, Connection{}};

  if (auto r = exec_batch(*conn, kSchema); !r) return std::unexpected(r.error());
  ::chmod(file.c_str(), 0600);  // best effort, as the other program does
  return std::pair{Health::Healthy, std::move(*conn)};
}

// Moves the damaged file and the journal files SQLite keeps beside it, so
// that the next open starts from nothing instead of replaying the old
// write-ahead log into the fresh file.
Result<void> set_aside(const fs::path& file) {
  fs::path aside = corrupt_aside_path(file);
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec) {
    return std::unexpected(AccountsError{AccountsErrorKind::SetAsideFailed,
                                         "failed to rename corrupt " + file.string() + " to " + aside.string(),
                                         ec.message()});
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path companion = file.string() + suffix;
    if (!fs::exists(fs::symlink_status(companion, ec))) continue;
    fs::rename(companion, aside.string() + suffix, ec);
    if (ec) {
      fs::path target = aside.string() + suffix;
      return std::unexpected(AccountsError{
          AccountsErrorKind::SetAsideFailed,
          "failed to rename corrupt " + companion.string() + " to " + target.string(), ec.message()});
    }
  }
  return {};
}

}  // namespace

fs::path corrupt_aside_path(const fs::path& file) {
  return fs::path(file.string() + ".corrupt-" + std::to_string(epoch_millis_or_zero()));
}

Result<bool> check_integrity(const Connection& conn) {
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
  for (int attempt = 0;; ++attempt) {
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
    auto opened = open_once(file);
    if (!opened) return std::unexpected(opened.error());
    if (opened->first == Health::Healthy) return std::move(opened->second);

    if (attempt >= kMaxSetAsides) {
      return std::unexpected(AccountsError{
          AccountsErrorKind::StillDamaged,
          file.string() + " was still damaged after " + std::to_string(kMaxSetAsides) +
              " set-asides; leaving it in place",
          {}});
    }
    if (auto moved = set_aside(file); !moved) return std::unexpected(moved.error());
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
  return std::optional<Connection>(std::move(*conn));
}

}  // namespace quarn_accounts
