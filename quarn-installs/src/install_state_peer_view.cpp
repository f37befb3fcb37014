#include <algorithm>
#include <limits>
#include <set>

#include "quarn_install_state/database.hpp"
#include "quarn_installs/install_state.hpp"

namespace quarn_installs::install_state {
namespace {

using quarn_install_state::downloads::DownloadRow;

// now - stamp > limit, without overflowing at either end.
bool older_than(std::int64_t stamp, std::int64_t now_ms, std::int64_t limit_ms) {
  return stamp < now_ms && static_cast<std::uint64_t>(now_ms) - static_cast<std::uint64_t>(stamp) >
                               static_cast<std::uint64_t>(limit_ms);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}

PeerOwner owner_of(const std::optional<std::int64_t>& pid, std::int64_t own_pid) {
  if (!pid) return PeerOwner::NoPid;
  return *pid == own_pid ? PeerOwner::ThisProcess : PeerOwner::OtherProcess;
}

PeerDownloadRow peer_row(const DownloadRow& row, std::optional<std::int64_t> pid, std::string state,
                         std::int64_t own_pid) {
  return PeerDownloadRow{.pid = pid,
                         .owner = owner_of(pid, own_pid),
                         .uid = row.uid,
                         .version = row.version,
                         .state = std::move(state),
                         .arch = row.arch,
                         .writer_kind = row.writer_kind,
                         .bytes_total = row.bytes_total,
                         .bytes_done = row.bytes_done,
                         .started_at = row.started_at};
}

bool finished_download(const PeerDownloadRow& row) {
  return row.state == "complete" ||
         (row.state == "downloading" && row.bytes_total > 0 && row.bytes_done >= row.bytes_total);
}

bool shown_state(const std::string& state) {
  return state == "queued" || state == "downloading" || state == "complete" || state == "failed" ||
         state == "cancelled";
}

}  // namespace

PeerDownloadsView build_peer_view(const quarn_install_state::Connection& connection, PeerDownloadsTracker& tracker,
                                  std::int64_t now_ms, std::int64_t own_pid, const PidAlive& alive) {
  const std::vector<DownloadRow> rows = list_download_rows(connection);
  std::set<std::string> uids;
  for (const auto& row : rows) uids.insert(row.uid);
  std::erase_if(tracker.known_owners, [&](const auto& entry) { return !uids.contains(entry.first); });

  std::vector<StampedPeerRow> built;
  for (const auto& row : rows) {
    std::string state = row.state;
    std::int64_t stamp = row.updated_at;
    const bool stale_and_dead = row.pid && older_than(row.updated_at, now_ms, kStaleMs) && !alive(*row.pid);
    if (row.state == "queued" && stale_and_dead) continue;
    if (row.state == "downloading" && stale_and_dead) {
      // The owner died mid-download: the row turns failed as of the moment
      // it went stale.
      state = "failed";
      stamp = saturating_add(row.updated_at, kStaleMs);
    }
    std::optional<std::int64_t> pid = row.pid;
    if (pid) {
      tracker.known_owners[row.uid] = *pid;
    } else if (const auto known = tracker.known_owners.find(row.uid); known != tracker.known_owners.end()) {
      pid = known->second;
    }
    built.push_back({peer_row(row, pid, std::move(state), own_pid), stamp});
  }

  // Finished work leaves the view ten minutes after its last change (a
  // stalled download twenty minutes after its last heartbeat), by the same
  // rule as the download list's.
  std::vector<std::pair<DownloadRow, std::int64_t>> judged;
  judged.reserve(built.size());
  for (const auto& entry : built) {
    judged.emplace_back(DownloadRow{.uid = entry.row.uid, .state = entry.row.state}, entry.stamp);
  }
  const auto recent = quarn_install_state::downloads::recent_rows(judged, now_ms);
  std::set<std::string> visible_uids;
  for (const auto& row : recent) visible_uids.insert(row.uid);

  std::set<std::string> built_uids;
  for (const auto& entry : built) built_uids.insert(entry.row.uid);
  for (auto it = tracker.last_seen.begin(); it != tracker.last_seen.end();) {
    if (built_uids.contains(it->first)) {
      ++it;
      continue;
    }
    if (finished_download(it->second.row)) {
      StampedPeerRow remembered = it->second;
      remembered.row.state = "complete";
      remembered.stamp = saturating_add(now_ms, kStaleMs);
      tracker.recently_finished.insert_or_assign(it->first, std::move(remembered));
    }
    it = tracker.last_seen.erase(it);
  }
  for (const auto& entry : built) tracker.last_seen.insert_or_assign(entry.row.uid, entry);
  std::erase_if(tracker.recently_finished, [&](const auto& entry) {
    return entry.second.stamp <= now_ms || built_uids.contains(entry.first);
  });

  PeerDownloadsView view;
  if (auto slot = read_peer_holder(connection)) {
    const bool gone = older_than(slot->updated_at, now_ms, kStaleMs) && !alive(slot->pid);
    // The view shows peers only: this process's own install is not a holder.
    if (!gone && slot->pid != own_pid) {
      view.holder = std::move(slot);
    }
  }
  for (const auto& entry : built) {
    // Rows of one uid are unique (the uid is the table's key), so the
    // selection above decides each built row by its uid.
    if (visible_uids.contains(entry.row.uid)) view.rows.push_back(entry.row);
  }
  view.time_dependent = view.holder.has_value() || !tracker.recently_finished.empty() ||
                        std::any_of(view.rows.begin(), view.rows.end(),
                                    [](const PeerDownloadRow& row) { return shown_state(row.state); });
  for (const auto& [uid, entry] : tracker.recently_finished) view.rows.push_back(entry.row);
  return view;
}

std::optional<PeerDownloadsView> PeerDownloadsWatcher::poll(std::int64_t now_ms, std::int64_t own_pid,
                                                            const PidAlive& alive) {
  if (!connection) {
    auto opened = open_read_only();
    if (!opened) return reset();
    connection = std::move(*opened);
    data_version_seen.reset();
  }
  const auto version = data_version(*connection);
  if (!version) {
    connection.reset();
    return reset();
  }
  if (data_version_seen == version && !time_dependent) return std::nullopt;
  data_version_seen = version;
  PeerDownloadsView view = build_peer_view(*connection, tracker, now_ms, own_pid, alive);
  time_dependent = view.time_dependent;
  empty_reported = false;
  return view;
}

std::optional<PeerDownloadsView> PeerDownloadsWatcher::reset() {
  tracker = PeerDownloadsTracker{};
  time_dependent = false;
  data_version_seen.reset();
  if (empty_reported) return std::nullopt;
  empty_reported = true;
  return PeerDownloadsView{};
}

}  // namespace quarn_installs::install_state
