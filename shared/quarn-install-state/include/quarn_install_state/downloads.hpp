#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn_install_state/connection.hpp"

// The statements on the downloads and file_claims tables that every program
// sharing install-state.db runs the same way. A process writes only its own
// rows (those carrying its pid), so a row another process swept meanwhile
// stays as it is.
namespace quarn_install_state::downloads {

struct Complete {
  std::int64_t bytes_done = 0;
};

struct Failed {
  std::string error_code;
  std::string error_msg;
};

using DownloadOutcome = std::variant<Complete, Failed>;

// The finishing write of the owner's own row; true when a row changed.
DatabaseResult<bool> finish_row(const Connection& connection, std::string_view uid, std::int64_t pid,
                                            const DownloadOutcome& outcome, std::int64_t now_ms);

// Where a row stands, as the sweep of stale rows judges it.
struct RowStamp {
  std::string uid;
  std::optional<std::int64_t> pid;
  std::int64_t updated_at = 0;
};

// Rows in state 'downloading' that name an owner.
DatabaseResult<std::vector<RowStamp>> owned_downloading_rows(const Connection& connection);
// Marks the owner's row failed with "STALE_OWNER": its process exited or stalled.
DatabaseResult<void> fail_stale_row(const Connection& connection, std::string_view uid, std::int64_t pid,
                                                std::int64_t now_ms);
// Deletes finished rows (complete, failed, cancelled) last touched before `cutoff_ms`.
DatabaseResult<void> prune_finished_rows(const Connection& connection, std::int64_t cutoff_ms);
// The distinct pids of file claims other than `pid`.
DatabaseResult<std::vector<std::int64_t>> other_claim_pids(const Connection& connection, std::int64_t pid);
DatabaseResult<void> drop_claims_of(const Connection& connection, std::int64_t pid);
// Deletes the writer's finished rows whose uid matches the LIKE `pattern`,
// other than `uid` itself: earlier attempts of the same download.
DatabaseResult<void> delete_earlier_attempts(const Connection& connection, std::string_view pattern,
                                                         std::string_view uid, std::string_view writer_kind);

// The download a row stands for.
struct RowRequest {
  std::string_view version;
  std::optional<std::string_view> arch;
  std::string_view modules_json;
};

// Queued or downloading rows of the same request other than `uid`, oldest first.
DatabaseResult<std::vector<RowStamp>> active_rows_of_request(const Connection& connection,
                                                                          const RowRequest& request,
                                                                          std::string_view uid);
DatabaseResult<void> delete_row(const Connection& connection, std::string_view uid);
// Writes the row queued; an existing row of the same uid is taken over only
// when it has no owner or the same one.
DatabaseResult<void> enqueue_row(const Connection& connection, std::string_view uid,
                                             const RowRequest& request, std::int64_t bytes_total, std::int64_t pid,
                                             std::int64_t now_ms, std::string_view writer_kind);
// The owner's progress on a row that is still queued or downloading.
DatabaseResult<void> update_progress(const Connection& connection, std::string_view uid, std::int64_t pid,
                                                 bool downloading, std::int64_t bytes_done, std::int64_t bytes_total,
                                                 std::int64_t now_ms);
DatabaseResult<void> remove_row(const Connection& connection, std::string_view uid, std::int64_t pid);
// Deletes the process's rows that are still queued or downloading.
DatabaseResult<void> release_rows(const Connection& connection, std::int64_t pid);

}  // namespace quarn_install_state::downloads
