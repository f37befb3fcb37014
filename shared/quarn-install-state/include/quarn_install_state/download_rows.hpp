#pragma once

// A row of the downloads table as every program sharing install-state.db
// writes it, and the two selections the download views make of the rows:
// the recent ones and the ones of other processes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_install_state/connection.hpp"

namespace quarn_install_state::downloads {

struct DownloadRow {
  std::string uid;
  std::string version;
  std::optional<std::string> arch;
  std::string modules_json = "[]";
  std::string state;  // queued, downloading, complete, failed or cancelled
  std::int64_t bytes_total = 0;
  std::int64_t bytes_done = 0;
  std::optional<std::int64_t> pid;  // the owner while the row is live
  std::int64_t started_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::string> error_code;
  std::optional<std::string> error_msg;
  std::optional<std::string> writer_kind;
  friend bool operator==(const DownloadRow&, const DownloadRow&) = default;

  // A result row of the listing "SELECT uid, version, arch, state,
  // bytes_total, bytes_done, pid, started_at, updated_at, writer_kind FROM
  // downloads ..." (from_row), or of the same without writer_kind for a file
  // written before that column existed (from_legacy_row; writer_kind none).
  // Columns are read strictly: SQL NULL only where the field is optional,
  // never an integer from text or from a REAL, texts only as valid UTF-8.
  // The error names the column, its name and the storage class found.
  // modules_json, error_code and error_msg keep their defaults.
  [[nodiscard]] static DatabaseResult<DownloadRow> from_row(const foundation::sqlite::Statement& row);
  [[nodiscard]] static DatabaseResult<DownloadRow> from_legacy_row(const foundation::sqlite::Statement& row);
};

// Rows that finished this long ago leave the list.
inline constexpr std::int64_t kFinishedRowListedMs = 600000;

// "failed", "cancelled" and "complete"; any other text is live.
bool is_finished_state(std::string_view state);

// The rows with their last change in milliseconds since the epoch: every
// live row, and the finished ones that changed less than ten minutes before
// `now_ms`, in input order.
std::vector<DownloadRow> recent_rows(const std::vector<std::pair<DownloadRow, std::int64_t>>& rows,
                                     std::int64_t now_ms);

// (uid, state) of every row whose uid does not begin with this process's
// own prefix ("quarn-native-<pid>-"), in input order; the views point into
// the rows.
std::vector<std::pair<std::string_view, std::string_view>> peer_row_states(const std::vector<DownloadRow>& rows,
                                                                           std::string_view own_prefix);

}  // namespace quarn_install_state::downloads
