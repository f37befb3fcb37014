#include "quarn_install_state/installs_lock.hpp"

#include <initializer_list>

namespace quarn_install_state::installs_lock {
namespace {

using foundation::sqlite::ColumnType;
using foundation::sqlite::Statement;
namespace result_code = foundation::sqlite::result_code;

DatabaseError no_connection() { return DatabaseError::with_code(result_code::Misuse, "no open connection"); }

// Runs a one-row SELECT; hands the ready row to `read`. The type checks make a
// text where a number belongs (or the reverse) an error instead of a silent 0.
template <class Row, class Read>
DatabaseResult<std::optional<Row>> one_row(const Connection& connection, std::string_view sql, Read read) {
  if (!connection) return std::unexpected(no_connection());
  auto stmt = connection.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto ready = stmt->step();
  if (!ready) return std::unexpected(std::move(ready.error()));
  if (!*ready) return std::optional<Row>();
  auto row = read(*stmt);
  if (!row) return std::unexpected(row.error());
  return std::optional<Row>(std::move(*row));
}

DatabaseResult<void> expect_types(const Statement& stmt,
                                              std::initializer_list<std::pair<int, ColumnType>> columns) {
  for (const auto& [index, type] : columns) {
    if (stmt.column_type(index) != type) {
      return std::unexpected(DatabaseError::with_code(
          result_code::Mismatch, "installs column " + stmt.column_name(index) + " holds a value of another type"));
    }
  }
  return {};
}

DatabaseResult<Statement> prepare(const Connection& connection, std::string_view sql) {
  if (!connection) return std::unexpected(no_connection());
  return connection.prepare(sql);
}

}  // namespace

DatabaseResult<std::optional<InstallLockRow>> read_install_row(const Connection& connection) {
  return one_row<InstallLockRow>(
      connection,
      "SELECT uid, version, modules_json, phase, pid, started_at, updated_at, writer_kind FROM installs WHERE rowid = 1",
      [](const Statement& stmt) -> DatabaseResult<InstallLockRow> {
        if (auto typed = expect_types(stmt, {{0, ColumnType::Text}, {1, ColumnType::Text}, {2, ColumnType::Text},
                                             {3, ColumnType::Text}, {4, ColumnType::Integer}, {5, ColumnType::Integer},
                                             {6, ColumnType::Integer}});
            !typed) {
          return std::unexpected(typed.error());
        }
        const ColumnType kind_type = stmt.column_type(7);
        if (kind_type != ColumnType::Null && kind_type != ColumnType::Text) {
          return std::unexpected(DatabaseError::with_code(result_code::Mismatch,
                                                          "installs column writer_kind holds a value of another type"));
        }
        return InstallLockRow{stmt.column_text(0),  stmt.column_text(1),  stmt.column_text(2),
                              stmt.column_text(3),  stmt.column_int64(4), stmt.column_int64(5),
                              stmt.column_int64(6), stmt.column_optional_text(7)};
      });
}

DatabaseResult<std::optional<SlotHolder>> slot_holder_row(const Connection& connection) {
  return one_row<SlotHolder>(connection, "SELECT version, pid, updated_at FROM installs WHERE rowid = 1",
                             [](const Statement& stmt) -> DatabaseResult<SlotHolder> {
                               if (auto typed = expect_types(stmt, {{0, ColumnType::Text}, {1, ColumnType::Integer},
                                                                    {2, ColumnType::Integer}});
                                   !typed) {
                                 return std::unexpected(typed.error());
                               }
                               return SlotHolder{stmt.column_text(0), stmt.column_int64(1), stmt.column_int64(2)};
                             });
}

DatabaseResult<void> write_slot(const Connection& connection, const SlotClaim& claim, std::int64_t now_ms) {
  auto stmt = prepare(connection,
                      "INSERT INTO installs(rowid, uid, version, modules_json, phase, pid, started_at, updated_at, "
                      "writer_kind) VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(rowid) DO UPDATE SET uid = "
                      "excluded.uid, version = excluded.version, modules_json = excluded.modules_json, phase = "
                      "excluded.phase, pid = excluded.pid, updated_at = excluded.updated_at, writer_kind = "
                      "excluded.writer_kind");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, claim.uid)
      .bind_text(2, claim.version)
      .bind_text(3, claim.modules_json)
      .bind_text(4, claim.phase)
      .bind_int64(5, claim.pid)
      .bind_int64(6, now_ms)
      .bind_int64(7, now_ms)
      .bind_text(8, claim.writer_kind);
  return stmt->run();
}

DatabaseResult<bool> refresh_slot(const Connection& connection, std::string_view uid, std::int64_t pid,
                                              std::int64_t now_ms) {
  auto stmt = prepare(connection, "UPDATE installs SET updated_at = ? WHERE rowid = 1 AND pid = ? AND uid = ?");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_int64(1, now_ms).bind_int64(2, pid).bind_text(3, uid);
  if (auto done = stmt->run(); !done) return std::unexpected(done.error());
  return connection.changes() > 0;
}

DatabaseResult<void> release_slot(const Connection& connection, std::string_view uid, std::int64_t pid) {
  auto stmt = prepare(connection, "DELETE FROM installs WHERE rowid = 1 AND pid = ? AND uid = ?");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_int64(1, pid).bind_text(2, uid);
  return stmt->run();
}

}  // namespace quarn_install_state::installs_lock
