#include "quarn_install_state/downloads.hpp"

#include <sqlite3.h>

namespace quarn_install_state::downloads {

std::expected<bool, std::string> finish_row(const Connection& connection, std::string_view uid, std::int64_t pid,
                                            const DownloadOutcome& outcome, std::int64_t now_ms) {
  sqlite3* db = connection.get();
  if (db == nullptr) return std::unexpected(std::string("no open connection"));
  const bool complete = std::holds_alternative<Complete>(outcome);
  const char* sql = complete ? "UPDATE downloads SET state = 'complete', bytes_done = ?, pid = NULL, updated_at = ?, "
                               "error_code = NULL, error_msg = NULL WHERE uid = ? AND pid = ?"
                             : "UPDATE downloads SET state = 'failed', pid = NULL, updated_at = ?, error_code = ?, "
                               "error_msg = ? WHERE uid = ? AND pid = ?";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return std::unexpected(std::string(sqlite3_errmsg(db)));
  int index = 1;
  if (complete) {
    sqlite3_bind_int64(stmt, index++, std::get<Complete>(outcome).bytes_done);
    sqlite3_bind_int64(stmt, index++, now_ms);
  } else {
    const auto& failed = std::get<Failed>(outcome);
    sqlite3_bind_int64(stmt, index++, now_ms);
    sqlite3_bind_text(stmt, index++, failed.error_code.data(), static_cast<int>(failed.error_code.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, index++, failed.error_msg.data(), static_cast<int>(failed.error_msg.size()), SQLITE_TRANSIENT);
  }
  sqlite3_bind_text(stmt, index++, uid.data(), static_cast<int>(uid.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(stmt, index, pid);
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return std::unexpected(std::string(sqlite3_errmsg(db)));
  return sqlite3_changes(db) > 0;
}

}  // namespace quarn_install_state::downloads
