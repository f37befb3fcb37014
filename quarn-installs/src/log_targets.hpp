#pragma once

#include "foundation/log.hpp"

// The installs component's fixed log targets, one for each of its modules;
// every file of a module writes with its module's target.
namespace quarn_installs::log_targets {

inline constexpr foundation::log::Target kInstallExec{"quarn-installs/src/install_exec"};
inline constexpr foundation::log::Target kDownloads{"quarn-installs/downloads"};
inline constexpr foundation::log::Target kDownloadsPeerState{"quarn-installs/downloads_peer_state"};
inline constexpr foundation::log::Target kDownloadsLocalCopy{"quarn-installs/downloads_local_copy"};
inline constexpr foundation::log::Target kDownloadSource{"quarn-installs/download_source"};

}  // namespace quarn_installs::log_targets
