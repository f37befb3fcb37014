#include "quarn_install_state/downloads.hpp"

namespace quarn_install_state::downloads {
namespace {

using foundation::sqlite::Statement;

DatabaseResult<Statement> prepare(const Connection& connection, std::string_view sql) {
  if (!connection) {
    return std::unexpected(DatabaseError::with_code(foundation::sqlite::result_code::Misuse, "no open connection"));
  }
  return connection.prepare(sql);
}

DatabaseResult<std::vector<RowStamp>> read_stamps(Statement& stmt) {
  std::vector<RowStamp> rows;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return rows;
    rows.push_back({stmt.column_text(0), stmt.column_optional_int64(1), stmt.column_int64(2)});
  }
}

}  // namespace

DatabaseResult<bool> finish_row(const Connection& connection, std::string_view uid, std::int64_t pid,
                                            const DownloadOutcome& outcome, std::int64_t now_ms) {
  const bool complete = std::holds_alternative<Complete>(outcome);
  auto stmt = prepare(connection, complete ? "UPDATE downloads SET state = 'complete', bytes_done = ?, pid = NULL, "
                                             "updated_at = ?, error_code = NULL, error_msg = NULL WHERE uid = ? AND pid = ?"
                                           : "UPDATE downloads SET state = 'failed', pid = NULL, updated_at = ?, "
                                             "error_code = ?, error_msg = ? WHERE uid = ? AND pid = ?");
  if (!stmt) return std::unexpected(stmt.error());
  if (complete) {
    stmt->bind_int64(1, std::get<Complete>(outcome).bytes_done).bind_int64(2, now_ms).bind_text(3, uid).bind_int64(4, pid);
  } else {
    const auto& failed = std::get<Failed>(outcome);
    stmt->bind_int64(1, now_ms)
        .bind_text(2, failed.error_code)
        .bind_text(3, failed.error_msg)
        .bind_text(4, uid)
        .bind_int64(5, pid);
  }
  if (auto done = stmt->run(); !done) return std::unexpected(done.error());
  return connection.changes() > 0;
}

DatabaseResult<std::vector<RowStamp>> owned_downloading_rows(const Connection& connection) {
  auto stmt =
      prepare(connection, "SELECT uid, pid, updated_at FROM downloads WHERE state = 'downloading' AND pid IS NOT NULL");
  if (!stmt) return std::unexpected(stmt.error());
  return read_stamps(*stmt);
}

DatabaseResult<void> fail_stale_row(const Connection& connection, std::string_view uid, std::int64_t pid,
                                                std::int64_t now_ms) {
  auto stmt = prepare(connection, "UPDATE downloads SET state = 'failed', pid = NULL, updated_at = ?, error_code = ?, "
                                  "error_msg = 'Owning process exited or stalled' WHERE uid = ? AND pid = ?");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_int64(1, now_ms).bind_text(2, "STALE_OWNER").bind_text(3, uid).bind_int64(4, pid);
  return stmt->run();
}

DatabaseResult<void> prune_finished_rows(const Connection& connection, std::int64_t cutoff_ms) {
  auto stmt =
      prepare(connection, "DELETE FROM downloads WHERE state IN ('complete', 'failed', 'cancelled') AND updated_at < ?");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_int64(1, cutoff_ms);
  return stmt->run();
}

DatabaseResult<std::vector<std::int64_t>> other_claim_pids(const Connection& connection, std::int64_t pid) {
  auto stmt = prepare(connection, "SELECT DISTINCT pid FROM file_claims WHERE pid != ?");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_int64(1, pid);
  std::vector<std::int64_t> pids;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return pids;
    pids.push_back(stmt->column_int64(0));
  }
}

DatabaseResult<void> drop_claims_of(const Connection& connection, std::int64_t pid) {
  auto stmt = prepare(connection, "DELETE FROM file_claims WHERE pid = ?");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_int64(1, pid);
  return stmt->run();
}

DatabaseResult<void> delete_earlier_attempts(const Connection& connection, std::string_view pattern,
                                                         std::string_view uid, std::string_view writer_kind) {
  auto stmt = prepare(connection, "DELETE FROM downloads WHERE uid LIKE ? AND uid != ? AND writer_kind = ? AND state "
                                  "IN ('complete', 'failed', 'cancelled')");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, pattern).bind_text(2, uid).bind_text(3, writer_kind);
  return stmt->run();
}

DatabaseResult<std::vector<RowStamp>> active_rows_of_request(const Connection& connection,
                                                                          const RowRequest& request,
                                                                          std::string_view uid) {
  auto stmt = prepare(connection, "SELECT uid, pid, updated_at FROM downloads WHERE version = ? AND COALESCE(arch, '') "
                                  "= COALESCE(?, '') AND modules_json = ? AND state IN ('queued', 'downloading') AND "
                                  "uid != ? ORDER BY started_at");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, request.version)
      .bind_optional_text(2, request.arch)
      .bind_text(3, request.modules_json)
      .bind_text(4, uid);
  return read_stamps(*stmt);
}

DatabaseResult<void> delete_row(const Connection& connection, std::string_view uid) {
  auto stmt = prepare(connection, "DELETE FROM downloads WHERE uid = ?");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, uid);
  return stmt->run();
}

DatabaseResult<void> enqueue_row(const Connection& connection, std::string_view uid,
                                             const RowRequest& request, std::int64_t bytes_total, std::int64_t pid,
                                             std::int64_t now_ms, std::string_view writer_kind) {
  auto stmt = prepare(connection,
                      "INSERT INTO downloads(uid, version, arch, modules_json, state, bytes_total, bytes_done, pid, "
                      "started_at, updated_at, error_code, error_msg, writer_kind) VALUES (?1, ?2, ?3, ?4, 'queued', "
                      "?5, 0, ?6, ?7, ?7, NULL, NULL, ?8) ON CONFLICT(uid) DO UPDATE SET version = excluded.version, "
                      "arch = excluded.arch, modules_json = excluded.modules_json, state = 'queued', bytes_total = "
                      "excluded.bytes_total, bytes_done = 0, pid = excluded.pid, started_at = excluded.started_at, "
                      "updated_at = excluded.updated_at, error_code = NULL, error_msg = NULL, writer_kind = "
                      "excluded.writer_kind WHERE downloads.pid IS NULL OR downloads.pid = excluded.pid");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, uid)
      .bind_text(2, request.version)
      .bind_optional_text(3, request.arch)
      .bind_text(4, request.modules_json)
      .bind_int64(5, bytes_total)
      .bind_int64(6, pid)
      .bind_int64(7, now_ms)
      .bind_text(8, writer_kind);
  return stmt->run();
}

DatabaseResult<void> update_progress(const Connection& connection, std::string_view uid, std::int64_t pid,
                                                 bool downloading, std::int64_t bytes_done, std::int64_t bytes_total,
                                                 std::int64_t now_ms) {
  auto stmt = prepare(connection, "UPDATE downloads SET state = ?, bytes_done = ?, bytes_total = ?, updated_at = ? "
                                  "WHERE uid = ? AND pid = ? AND state IN ('queued', 'downloading')");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, downloading ? "downloading" : "queued")
      .bind_int64(2, bytes_done)
      .bind_int64(3, bytes_total)
      .bind_int64(4, now_ms)
      .bind_text(5, uid)
      .bind_int64(6, pid);
  return stmt->run();
}

DatabaseResult<void> remove_row(const Connection& connection, std::string_view uid, std::int64_t pid) {
  auto stmt = prepare(connection, "DELETE FROM downloads WHERE uid = ? AND pid = ?");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, uid).bind_int64(2, pid);
  return stmt->run();
}

DatabaseResult<void> release_rows(const Connection& connection, std::int64_t pid) {
  auto stmt = prepare(connection, "DELETE FROM downloads WHERE pid = ? AND state IN ('queued', 'downloading')");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_int64(1, pid);
  return stmt->run();
}

}  // namespace quarn_install_state::downloads
