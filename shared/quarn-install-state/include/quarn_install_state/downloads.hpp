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
// stays as it is. Every error is SQLite's message.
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
std::expected<bool, std::string> finish_row(const Connection& connection, std::string_view uid, std::int64_t pid,
                                            const DownloadOutcome& outcome, std::int64_t now_ms);

// Where a row stands, as the sweep of stale rows judges it.
struct RowStamp {
  std::string uid;
  std::optional<std::int64_t> pid;
  std::int64_t updated_at = 0;
};

// Rows in state 'downloading' that name an owner.
std::expected<std::vector<RowStamp>, std::string> owned_downloading_rows(const Connection& connection);
// Marks the owner's row failed with "STALE_OWNER": its process exited or stalled.
std::expected<void, std::string> fail_stale_row(const Connection& connection, std::string_view uid, std::int64_t pid,
                                                std::int64_t now_ms);
// Deletes finished rows (complete, failed, cancelled) last touched before `cutoff_ms`.
std::expected<void, std::string> prune_finished_rows(const Connection& connection, std::int64_t cutoff_ms);
// The distinct pids of file claims other than `pid`.
std::expected<std::vector<std::int64_t>, std::string> other_claim_pids(const Connection& connection, std::int64_t pid);
std::expected<void, std::string> drop_claims_of(const Connection& connection, std::int64_t pid);
// Deletes the writer's finished rows whose uid matches the LIKE `pattern`,
// other than `uid` itself: earlier attempts of the same download.
std::expected<void, std::string> delete_earlier_attempts(const Connection& connection, std::string_view pattern,
                                                         std::string_view uid, std::string_view writer_kind);

// The download a row stands for.
struct RowRequest {
  std::string_view version;
  std::optional<std::string_view> arch;
  std::string_view modules_json;
};

// Queued or downloading rows of the same request other than `uid`, oldest first.
std::expected<std::vector<RowStamp>, std::string> active_rows_of_request(const Connection& connection,
                                                                          const RowRequest& request,
                                                                          std::string_view uid);
std::expected<void, std::string> delete_row(const Connection& connection, std::string_view uid);
// Writes the row queued; an existing row of the same uid is taken over only
// when it has no owner or the same one.
std::expected<void, std::string> enqueue_row(const Connection& connection, std::string_view uid,
                                             const RowRequest& request, std::int64_t bytes_total, std::int64_t pid,
                                             std::int64_t now_ms, std::string_view writer_kind);
// The owner's progress on a row that is still queued or downloading.
std::expected<void, std::string> update_progress(const Connection& connection, std::string_view uid, std::int64_t pid,
                                                 bool downloading, std::int64_t bytes_done, std::int64_t bytes_total,
                                                 std::int64_t now_ms);
std::expected<void, std::string> remove_row(const Connection& connection, std::string_view uid, std::int64_t pid);
// Deletes the process's rows that are still queued or downloading.
std::expected<void, std::string> release_rows(const Connection& connection, std::int64_t pid);

}  // namespace quarn_install_state::downloads
