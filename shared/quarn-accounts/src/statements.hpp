#pragma once

#include <string>
#include <string_view>

#include "quarn_accounts/accounts.hpp"
#include "foundation/sqlite.hpp"

// The accounts.db statements run through the foundation's SQLite layer;
// these turn its failures into the accounts error with the component's
// texts. Statements are prepared anew for every call: the connections live
// for a few operations.
namespace quarn_accounts::detail {

using foundation::sqlite::Statement;

AccountsError sqlite_error(const foundation::sqlite::Error& error, std::string message);

Result<Statement> prepare(const Connection& conn, std::string_view sql);
// A row is ready → true, done → false.
Result<bool> step(Statement& stmt);
Result<void> run(Statement& stmt);  // steps until done
Result<void> exec_batch(const Connection& conn, std::string_view sql);

}  // namespace quarn_accounts::detail
