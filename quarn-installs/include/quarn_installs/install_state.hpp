#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarn_install_state/connection.hpp"
#include "quarn_install_state/observers.hpp"

// Watching install-state.db from the window: the watcher that tells when
// another process started or ended an install or moved one of its downloads,
// and the view of other processes' downloads and install for the downloads
// panel. Both are owned by one background task at a time (the window's
// loader moves them into the task that polls them and gets them back).
namespace quarn_installs::install_state {

// What the watcher compares first: the holder and the (uid, state) of every
// download row but this process's own ("quarn-native-<pid>-...").
struct ChangeKey {
  std::optional<InstallHolderRow> holder;
  std::vector<std::pair<std::string, std::string>> peer_states;
  friend bool operator==(const ChangeKey&, const ChangeKey&) = default;
};

[[nodiscard]] ChangeKey change_key(const InstallStateSnapshot& snapshot, std::int64_t own_pid);

struct InstallStateWatcher {
  // The connection is replaced by a fresh one after this many polls, so a
  // file that another program deleted and created again is picked up.
  static constexpr std::uint32_t kReopenEvery = 60;

  std::optional<std::int64_t> data_version_seen;
  std::optional<InstallStateSnapshot> snapshot;
  std::optional<quarn_install_state::Connection> connection;
  std::uint32_t poll_count = 0;
  bool opened_before = false;

  // True when another process changed the holder or the state of one of its
  // downloads since the last poll. Progress, heartbeats and this process's
  // own rows never answer true, and neither does the very first open.
  [[nodiscard]] bool poll();
  // Opens a fresh read-only connection and reads again; true when the change
  // key moved (never on the first open).
  [[nodiscard]] bool reopen();
};

// Whose a row of the peer view is.
enum class PeerOwner : std::uint8_t { ThisProcess = 0, OtherProcess = 1, NoPid = 2 };

struct PeerDownloadRow {
  std::optional<std::int64_t> pid;
  PeerOwner owner = PeerOwner::NoPid;
  std::string uid;
  std::string version;
  std::string state;
  std::optional<std::string> arch;
  std::optional<std::string> writer_kind;
  std::int64_t bytes_total = 0;
  std::int64_t bytes_done = 0;
  std::int64_t started_at = 0;
  friend bool operator==(const PeerDownloadRow&, const PeerDownloadRow&) = default;
};

struct PeerDownloadsView {
  std::vector<PeerDownloadRow> rows;
  std::optional<PeerInstallHolder> holder;
  // True when the view can change with the mere passing of time.
  bool time_dependent = false;
  friend bool operator==(const PeerDownloadsView&, const PeerDownloadsView&) = default;
};

// A built row with the time it is judged by (last update, stall time or
// expiry), which the view itself does not show.
struct StampedPeerRow {
  PeerDownloadRow row;
  std::int64_t stamp = 0;
};

// What the view remembers between rebuilds, by uid.
struct PeerDownloadsTracker {
  std::map<std::string, std::int64_t> known_owners;
  std::map<std::string, StampedPeerRow> last_seen;
  std::map<std::string, StampedPeerRow> recently_finished;
};

// Whether a process id names a live process; the window passes
// quarn_proc::pid_alive.
using PidAlive = std::function<bool(std::int64_t pid)>;

// Rows older than this with a dead owner are stalled, finished rows leave
// the view this long after their last change, and a finished download that
// vanished stays shown as complete this long.
inline constexpr std::int64_t kStaleMs = 600000;

[[nodiscard]] PeerDownloadsView build_peer_view(const quarn_install_state::Connection& connection,
                                                PeerDownloadsTracker& tracker, std::int64_t now_ms,
                                                std::int64_t own_pid, const PidAlive& alive);

struct PeerDownloadsWatcher {
  std::optional<std::int64_t> data_version_seen;
  std::optional<quarn_install_state::Connection> connection;
  PeerDownloadsTracker tracker;
  bool time_dependent = false;
  bool empty_reported = false;

  // A new view, or nothing when it cannot have changed: the file's change
  // counter stayed and the last view did not depend on time.
  [[nodiscard]] std::optional<PeerDownloadsView> poll(std::int64_t now_ms, std::int64_t own_pid, const PidAlive& alive);
  // Forgets everything; the empty view once, then nothing until the file
  // reads again.
  [[nodiscard]] std::optional<PeerDownloadsView> reset();
};

}  // namespace quarn_installs::install_state
