#include <chrono>
#include <limits>

#include "statements.hpp"

namespace quarn_accounts {

namespace sqlite = foundation::sqlite;
using detail::Statement;

namespace {

constexpr std::string_view kUpsertPointer =
    "INSERT INTO active_account (consumer, foreign_key) VALUES (?, ?) "
    "ON CONFLICT(consumer) DO UPDATE SET foreign_key = excluded.foreign_key";
constexpr std::string_view kTombstone =
    "INSERT INTO active_account (consumer, foreign_key) VALUES (?, NULL) "
    "ON CONFLICT(consumer) DO UPDATE SET foreign_key = NULL";

// One write statement with text parameters, as a transaction of its own.
Result<void> write_with_texts(const Connection& conn, std::string_view sql,
                              std::initializer_list<std::optional<std::string_view>> params) {
  return detail::write(conn, [&](const Connection& current) -> Result<void> {
    auto stmt = detail::prepare(current, sql);
    if (!stmt) return std::unexpected(stmt.error());
    int index = 1;
    for (const auto& param : params) stmt->bind_optional_text(index++, param);
    return detail::run(*stmt);
  });
}

// Upserts stamp the row with the wall clock in whole milliseconds, 0 before
// the epoch and capped at the largest signed 64-bit value.
std::int64_t upsert_stamp() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? std::numeric_limits<std::int64_t>::max() : ms;
}

// The schema declares TEXT columns; a value of another kind written by some
// other program is a column-type error, not something to coerce.
Result<std::string> text_column_by_name(const Connection& conn, const Statement& stmt, std::string_view name) {
  int count = stmt.column_count();
  for (int i = 0; i < count; ++i) {
    if (name == stmt.column_name(i)) {
      if (stmt.column_type(i) != sqlite::ColumnType::Text) {
        return std::unexpected(AccountsError{AccountsErrorKind::Sqlite,
                                             std::string("accounts.db column ") + std::string(name) + " is not text",
                                             conn.sqlite().last_error().detail, sqlite::result_code::Mismatch});
      }
      return stmt.column_text(i);
    }
  }
  return std::unexpected(AccountsError{AccountsErrorKind::Sqlite,
                                       std::string("accounts.db has no column ") + std::string(name), {},
                                       sqlite::result_code::Error});
}

Result<std::int64_t> integer_column_by_name(const Statement& stmt, std::string_view name) {
  int count = stmt.column_count();
  for (int i = 0; i < count; ++i) {
    if (name == stmt.column_name(i)) {
      if (stmt.column_type(i) != sqlite::ColumnType::Integer) {
        return std::unexpected(AccountsError{AccountsErrorKind::Sqlite,
                                             std::string("accounts.db column ") + std::string(name) + " is not an integer",
                                             {}, sqlite::result_code::Mismatch});
      }
      return stmt.column_int64(i);
    }
  }
  return std::unexpected(AccountsError{AccountsErrorKind::Sqlite,
                                       std::string("accounts.db has no column ") + std::string(name), {},
                                       sqlite::result_code::Error});
}

}  // namespace

Result<ActivePointer> active_pointer(const Connection& conn, std::string_view consumer) {
  auto stmt = detail::prepare(conn, "SELECT foreign_key FROM active_account WHERE consumer = ?");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, consumer);
  auto row = detail::step(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return ActivePointer::absent();
  if (stmt->column_type(0) == sqlite::ColumnType::Null) return ActivePointer::signed_out();
  return ActivePointer::selected(stmt->column_text(0));
}

Result<void> set_active_account(const Connection& conn, std::string_view consumer, std::string_view key) {
  if (auto r = write_with_texts(conn, kUpsertPointer, {consumer, key}); !r) return r;
  return write_with_texts(conn, kUpsertPointer, {kSharedConsumer, key});
}

Result<void> set_shared_pointer(const Connection& conn, std::string_view key) {
  return write_with_texts(conn, kUpsertPointer, {kSharedConsumer, key});
}

Result<void> clear_shared_pointer(const Connection& conn) {
  return write_with_texts(conn, kTombstone, {kSharedConsumer});
}

Result<void> sign_out_consumer(const Connection& conn, std::string_view consumer) {
  auto before = active_pointer(conn, consumer);
  if (!before) return std::unexpected(before.error());
  if (auto r = write_with_texts(conn, kTombstone, {consumer}); !r) return r;
  auto shared = active_pointer(conn, kSharedConsumer);
  if (!shared) return std::unexpected(shared.error());
  if (!before->is_selected() || !shared->is_selected() || before->key != shared->key) return {};
  auto other = other_active_account(conn, consumer);
  if (!other) return std::unexpected(other.error());
  if (*other) return set_shared_pointer(conn, **other);
  return clear_shared_pointer(conn);
}

Result<std::optional<std::string>> other_active_account(const Connection& conn, std::string_view consumer) {
  auto stmt = detail::prepare(conn,
                                 "SELECT foreign_key FROM active_account WHERE consumer != ? AND consumer != ? "
                                 "AND foreign_key IS NOT NULL LIMIT 1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, kSharedConsumer).bind_text(2, consumer);
  auto row = detail::step(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>(stmt->column_text(0));
}

Result<bool> is_active_elsewhere(const Connection& conn, std::string_view key, std::string_view consumer) {
  auto stmt = detail::prepare(conn,
                                 "SELECT consumer FROM active_account WHERE foreign_key = ? AND consumer != ?");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, key).bind_text(2, kSharedConsumer);
  for (;;) {
    auto row = detail::step(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    if (stmt->column_text(0) != consumer) return true;
  }
}

Result<std::optional<AccountRecord>> get_account(const Connection& conn, std::string_view key) {
  auto stmt = detail::prepare(conn, "SELECT * FROM accounts WHERE foreign_key = ?");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, key);
  auto row = detail::step(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<AccountRecord>{};

  AccountRecord record;
  struct Field {
    std::string_view name;
    std::string AccountRecord::*member;
  };
  for (Field field : {Field{"foreign_key", &AccountRecord::foreign_key}, Field{"name", &AccountRecord::name},
                      Field{"email", &AccountRecord::email}, Field{"primary_org", &AccountRecord::primary_org},
                      Field{"compliance_key", &AccountRecord::compliance_key},
                      Field{"created_at", &AccountRecord::created_at}}) {
    auto value = text_column_by_name(conn, *stmt, field.name);
    if (!value) return std::unexpected(value.error());
    record.*field.member = std::move(*value);
  }
  auto flag = integer_column_by_name(*stmt, "has_valid_vorna_token");
  if (!flag) return std::unexpected(flag.error());
  record.has_valid_vorna_token = *flag != 0;
  return std::optional<AccountRecord>(std::move(record));
}

namespace {

Result<void> upsert_statement(const Connection& conn, const AccountRecord& record) {
  auto stmt = detail::prepare(
      conn,
      "INSERT INTO accounts (foreign_key, name, email, primary_org, compliance_key, created_at, "
      "has_valid_vorna_token, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(foreign_key) DO UPDATE SET name = excluded.name, email = excluded.email, "
      "primary_org = excluded.primary_org, compliance_key = excluded.compliance_key, "
      "created_at = excluded.created_at, has_valid_vorna_token = excluded.has_valid_vorna_token, "
      "updated_at = excluded.updated_at");
  if (!stmt) return std::unexpected(stmt.error());
  int index = 1;
  for (const std::string* text : {&record.foreign_key, &record.name, &record.email, &record.primary_org,
                                  &record.compliance_key, &record.created_at}) {
    stmt->bind_text(index++, *text);
  }
  stmt->bind_int64(7, record.has_valid_vorna_token ? 1 : 0).bind_int64(8, upsert_stamp());
  return detail::run(*stmt);
}

}  // namespace

Result<void> upsert_account(const Connection& conn, const AccountRecord& record) {
  return detail::write(conn, [&](const Connection& current) { return upsert_statement(current, record); });
}

Result<void> delete_account(const Connection& conn, std::string_view key) {
  return write_with_texts(conn, "DELETE FROM accounts WHERE foreign_key = ?", {key});
}

}  // namespace quarn_accounts
