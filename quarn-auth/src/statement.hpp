#pragma once

#include <sqlite3.h>

#include <expected>
#include <string_view>

#include "quarn_accounts/accounts.hpp"

namespace quarn_auth::detail {

// Runs one statement with a single bound text parameter.
inline std::expected<void, quarn_accounts::AccountsError> run_text_statement(const quarn_accounts::Connection& conn,
                                                                            std::string_view sql,
                                                                            std::string_view param) {
  sqlite3* db = conn.handle();
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_bind_text(stmt, 1, param.data(), static_cast<int>(param.size()), SQLITE_TRANSIENT);
  if (rc == SQLITE_OK) {
    do rc = sqlite3_step(stmt);
    while (rc == SQLITE_ROW);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_OK) {
    return std::unexpected(quarn_accounts::AccountsError{quarn_accounts::AccountsErrorKind::Sqlite,
                                                         "an accounts.db statement failed", sqlite3_errmsg(db), rc});
  }
  return {};
}

}  // namespace quarn_auth::detail
