#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarn_install_state/connection.hpp"
#include "quarn_install_state/download_rows.hpp"

// The read side of install-state.db for those who watch it without taking
// part in the coordination: the window, the downloads panel and the doctor
// report. Every reader takes an open connection (read-only is enough),
// blocks, and turns a read error into "nothing" or an empty list; files
// written before the writer_kind column existed still read, with no
// writer_kind.
namespace quarn_installs::install_state {

// The install slot row as observers read it.
struct InstallHolderRow {
  std::string uid;
  std::string version;
  std::string phase;
  std::optional<std::string> writer_kind;
  friend bool operator==(const InstallHolderRow&, const InstallHolderRow&) = default;
};

// The slot row as the peer downloads view shows it.
struct PeerInstallHolder {
  std::string version;
  std::string phase;
  std::int64_t pid = 0;
  std::int64_t updated_at = 0;
  std::optional<std::string> writer_kind;
  friend bool operator==(const PeerInstallHolder&, const PeerInstallHolder&) = default;
};

// One consistent reading of the file: everything comes from one read
// transaction.
struct InstallStateSnapshot {
  std::int64_t data_version = 0;
  std::optional<InstallHolderRow> holder;
  std::optional<std::pair<std::int64_t, std::int64_t>> holder_heartbeat;  // pid, updated_at
  std::vector<quarn_install_state::downloads::DownloadRow> downloads;     // by uid, byte order
  friend bool operator==(const InstallStateSnapshot&, const InstallStateSnapshot&) = default;
};

// "PRAGMA data_version": moves whenever another connection commits.
[[nodiscard]] std::optional<std::int64_t> data_version(const quarn_install_state::Connection& connection);

// Row 1 of installs; nothing when there is none or it cannot be read.
[[nodiscard]] std::optional<InstallHolderRow> read_install_holder(const quarn_install_state::Connection& connection);

// Row 1 of installs with its pid and heartbeat; nothing as above.
[[nodiscard]] std::optional<PeerInstallHolder> read_peer_holder(const quarn_install_state::Connection& connection);

// Every downloads row that maps, oldest started_at first; a row holding a
// value of the wrong kind is left out and the rows after it still come.
[[nodiscard]] std::vector<quarn_install_state::downloads::DownloadRow> list_download_rows(
    const quarn_install_state::Connection& connection);

// Holder, heartbeat, download rows and data_version read inside one deferred
// transaction, which is rolled back; nothing when the transaction cannot
// start or the change counter cannot be read.
[[nodiscard]] std::optional<InstallStateSnapshot> read_snapshot(const quarn_install_state::Connection& connection);

// Deletes the listed rows that are in state 'failed', whichever process
// wrote them, and returns how many went. It opens the file itself (never
// creating it: a missing file has nothing to dismiss) and may wait up to five
// seconds for another program's write lock, so it must not be called on the
// main thread. Failures are logged and count as nothing deleted.
[[nodiscard]] std::uint64_t dismiss_failed_downloads(const std::vector<std::string>& uids);

}  // namespace quarn_installs::install_state

namespace quarn_install_state {

// dismiss_failed_downloads on an explicit database path.
[[nodiscard]] std::uint64_t dismiss_failed_downloads_at(const std::filesystem::path& path,
                                                        const std::vector<std::string>& uids);

}  // namespace quarn_install_state
