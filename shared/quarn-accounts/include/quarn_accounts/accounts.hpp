#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/sqlite.hpp"

// The account directory `accounts.db`: which identities have signed in on
// this machine and which one each program uses. The command-line tool opens
// the same file at the same time, so every statement here is part of the
// format the two programs share. Nothing is cached between calls: callers
// open a connection, run a few operations and drop it.
namespace quarn_accounts {

inline constexpr std::string_view kConsumer = "quarn";
inline constexpr std::string_view kSharedConsumer = "__shared__";
inline constexpr std::string_view kFileName = "accounts.db";

enum class AccountsErrorKind : std::uint8_t {
  EngineTooOld,     // the linked SQLite has no UPSERT
  DirectoryFailed,  // the configuration directory could not be made private
  SetAsideFailed,   // a damaged file could not be moved aside
  StillDamaged,     // fresh files kept failing the integrity check
  InspectFailed,    // the file's metadata could not be read
  NotRegularFile,
  OpenFailed,
  Sqlite,  // a statement failed
};

struct AccountsError {
  AccountsErrorKind kind;
  std::string message;  // English, lower case, no final full stop
  std::string cause;    // the SQLite or I/O error text, may be empty
  int sqlite_code = 0;  // the SQLite result code when there was one

  // The message followed by ": " and the cause when there is one.
  std::string text() const;
};

template <typename T>
using Result = std::expected<T, AccountsError>;

namespace detail {
struct ConnectionAccess;
}

// One open connection to the account directory, closed when dropped. Used
// by one thread at a time.
//
// A read-write connection follows the file: another program may set a
// damaged file aside and put a fresh one in its place while this one is
// open. Every write first checks, under the write lock, that the path still
// names the file this connection has open; when it does not, the connection
// opens the file now in place (as `accounts_db_open` does) and writes there,
// so that no write reported as done lands in a file nobody reads any more.
class Connection {
 public:
  Connection() = default;

  explicit operator bool() const { return static_cast<bool>(sqlite_); }
  // The SQLite connection to the file this connection has open now.
  const foundation::sqlite::Connection& sqlite() const { return sqlite_; }

 private:
  friend struct detail::ConnectionAccess;
  std::filesystem::path dir_;  // empty for a read-only connection, which never reopens
  mutable foundation::sqlite::Connection sqlite_;
  mutable foundation::sqlite::FileIdentity identity_;
};

struct AccountRecord {
  std::string foreign_key;
  std::string name;
  std::string email;
  std::string primary_org;
  std::string compliance_key;
  std::string created_at;
  bool has_valid_vorna_token = false;

  bool operator==(const AccountRecord&) const = default;
};

// The state of one consumer's pointer row.
struct ActivePointer {
  enum class State : std::uint8_t { Absent, SignedOut, Selected };
  State state = State::Absent;
  std::string key;  // only for Selected

  static ActivePointer absent() { return {}; }
  static ActivePointer signed_out() { return {State::SignedOut, {}}; }
  static ActivePointer selected(std::string key) { return {State::Selected, std::move(key)}; }
  bool is_selected() const { return state == State::Selected; }
  bool operator==(const ActivePointer&) const = default;
};

// Read-write open of dir/accounts.db with the shared pragmas and schema; a
// damaged file is set aside (with its -wal and -shm files) and replaced.
// The set-aside waits until no other connection has the damaged file open,
// as long as a statement waits for a lock, and fails if one keeps it.
Result<Connection> accounts_db_open(const std::filesystem::path& dir);

// Read-only open; nothing when the file does not exist. Creates nothing.
Result<std::optional<Connection>> open_read_only(const std::filesystem::path& dir);

// True when "PRAGMA integrity_check" answers exactly one row "ok".
Result<bool> check_integrity(const Connection& conn);

// The file's path followed by ".corrupt-" and the current epoch milliseconds.
std::filesystem::path corrupt_aside_path(const std::filesystem::path& file);

Result<ActivePointer> active_pointer(const Connection& conn, std::string_view consumer);
// Points the consumer and then the shared pointer at the key.
Result<void> set_active_account(const Connection& conn, std::string_view consumer, std::string_view key);
Result<void> set_shared_pointer(const Connection& conn, std::string_view key);
Result<void> clear_shared_pointer(const Connection& conn);
// Tombstones the consumer and moves the shared pointer on when it followed it.
Result<void> sign_out_consumer(const Connection& conn, std::string_view consumer);
Result<std::optional<std::string>> other_active_account(const Connection& conn, std::string_view consumer);
// True when a consumer other than the caller (the shared pointer aside) selects the key.
Result<bool> is_active_elsewhere(const Connection& conn, std::string_view key, std::string_view consumer);
Result<std::optional<AccountRecord>> get_account(const Connection& conn, std::string_view key);
Result<void> upsert_account(const Connection& conn, const AccountRecord& record);
// Removes the account's row; its pointer rows stay as they are.
Result<void> delete_account(const Connection& conn, std::string_view key);

}  // namespace quarn_accounts
