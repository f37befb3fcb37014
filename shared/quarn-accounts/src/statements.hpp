#pragma once

#include <functional>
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

// The same, on the SQLite connection itself (the opens work on one before
// it becomes an accounts connection).
Result<Statement> prepare(const foundation::sqlite::Connection& conn, std::string_view sql);
Result<void> exec_batch(const foundation::sqlite::Connection& conn, std::string_view sql);

Result<bool> check_integrity(const foundation::sqlite::Connection& conn);

// Runs one write statement as a transaction of its own on the file the
// directory names now: under the write lock, a connection whose file was
// replaced since it was opened reopens the directory first. A read-only
// connection just runs the statement.
Result<void> write(const Connection& conn, const std::function<Result<void>(const Connection&)>& statement);

struct ConnectionAccess {
  static Connection make(std::filesystem::path dir, foundation::sqlite::Connection sqlite,
                         foundation::sqlite::FileIdentity identity);
  static Result<void> write(const Connection& conn,
                            const std::function<Result<void>(const Connection&)>& statement);
};

}  // namespace quarn_accounts::detail
