#include "statements.hpp"

namespace quarn_accounts::detail {

AccountsError sqlite_error(sqlite3* db, int code, std::string message) {
  std::string cause = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return AccountsError{AccountsErrorKind::Sqlite, std::move(message), std::move(cause), code};
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(sqlite_error(db, rc, "failed to prepare an accounts.db statement"));
  }
  return Result<Statement>(std::in_place, db, stmt);
}

Result<void> Statement::bind_text(int index, std::optional<std::string_view> value) {
  int rc = value ? sqlite3_bind_text(stmt_, index, value->data(), static_cast<int>(value->size()), SQLITE_TRANSIENT)
                 : sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc, "failed to bind an accounts.db parameter"));
  return {};
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc, "failed to bind an accounts.db parameter"));
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(sqlite_error(db_, rc, "an accounts.db statement failed"));
}

Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

Result<void> exec_batch(sqlite3* db, const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string cause = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return std::unexpected(AccountsError{AccountsErrorKind::Sqlite, "an accounts.db statement failed", cause, rc});
  }
  return {};
}

}  // namespace quarn_accounts::detail
