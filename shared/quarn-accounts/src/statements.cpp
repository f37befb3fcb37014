#include "statements.hpp"

namespace quarn_accounts::detail {

AccountsError sqlite_error(const foundation::sqlite::Error& error, std::string message) {
  return AccountsError{AccountsErrorKind::Sqlite, std::move(message), error.detail, error.code};
}

Result<Statement> prepare(const Connection& conn, std::string_view sql) { return prepare(conn.sqlite(), sql); }

Result<void> exec_batch(const Connection& conn, std::string_view sql) { return exec_batch(conn.sqlite(), sql); }

Result<void> write(const Connection& conn, const std::function<Result<void>(const Connection&)>& statement) {
  return ConnectionAccess::write(conn, statement);
}

Result<Statement> prepare(const foundation::sqlite::Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(sqlite_error(stmt.error(), "failed to prepare an accounts.db statement"));
  return std::move(*stmt);
}

Result<bool> step(Statement& stmt) {
  auto row = stmt.step();
  if (!row) return std::unexpected(sqlite_error(row.error(), "an accounts.db statement failed"));
  return *row;
}

Result<void> run(Statement& stmt) {
  auto done = stmt.run();
  if (!done) return std::unexpected(sqlite_error(done.error(), "an accounts.db statement failed"));
  return {};
}

Result<void> exec_batch(const foundation::sqlite::Connection& conn, std::string_view sql) {
  auto done = conn.exec(sql);
  if (!done) return std::unexpected(sqlite_error(done.error(), "an accounts.db statement failed"));
  return {};
}

}  // namespace quarn_accounts::detail
