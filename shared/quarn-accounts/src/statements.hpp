#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>

#include "quarn_accounts/accounts.hpp"

// A prepared statement that is finalised when dropped. Statements are
// prepared anew for every call: the connections live for a few operations.
namespace quarn_accounts::detail {

AccountsError sqlite_error(sqlite3* db, int code, std::string message);

class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  static Result<Statement> prepare(sqlite3* db, std::string_view sql);

  // Binds text parameters; nullopt binds NULL.
  Result<void> bind_text(int index, std::optional<std::string_view> value);
  Result<void> bind_int64(int index, std::int64_t value);
  // SQLITE_ROW → true, SQLITE_DONE → false.
  Result<bool> step();
  Result<void> run();  // steps until done

  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

Result<void> exec_batch(sqlite3* db, const char* sql);

}  // namespace quarn_accounts::detail
