#pragma once

#include "quarn_base/log.hpp"

// The installs component's fixed log targets, one for each of its modules;
// every file of a module writes with its module's target.
namespace quarn_installs::log_targets {

inline constexpr quarn_base::log::Target kInstallExec{"quarn-installs/src/install_exec"};
inline constexpr quarn_base::log::Target kDownloads{"quarn-installs/downloads"};
inline constexpr quarn_base::log::Target kDownloadsPeerState{"quarn-installs/downloads_peer_state"};
inline constexpr quarn_base::log::Target kDownloadsLocalCopy{"quarn-installs/downloads_local_copy"};
inline constexpr quarn_base::log::Target kDownloadSource{"quarn-installs/download_source"};

}  // namespace quarn_installs::log_targets
