#include "quarn_install_state/download_rows.hpp"

namespace quarn_install_state::downloads {

bool is_finished_state(std::string_view state) {
  return state == "failed" || state == "cancelled" || state == "complete";
}

std::vector<DownloadRow> recent_rows(const std::vector<std::pair<DownloadRow, std::int64_t>>& rows,
                                     std::int64_t now_ms) {
  std::vector<DownloadRow> recent;
  for (const auto& [row, changed_at] : rows) {
    // Compared as now - changed >= limit without overflowing at either end.
    const bool expired = is_finished_state(row.state) && changed_at <= now_ms &&
                         static_cast<std::uint64_t>(now_ms) - static_cast<std::uint64_t>(changed_at) >=
                             static_cast<std::uint64_t>(kFinishedRowListedMs);
    if (!expired) recent.push_back(row);
  }
  return recent;
}

std::vector<std::pair<std::string_view, std::string_view>> peer_row_states(const std::vector<DownloadRow>& rows,
                                                                           std::string_view own_prefix) {
  std::vector<std::pair<std::string_view, std::string_view>> peers;
  for (const DownloadRow& row : rows) {
    if (std::string_view(row.uid).starts_with(own_prefix)) continue;
    peers.emplace_back(row.uid, row.state);
  }
  return peers;
}

}  // namespace quarn_install_state::downloads
