#include <unistd.h>

#include "quarn_installs/install_state.hpp"
#include "quarn_install_state/database.hpp"

namespace quarn_installs::install_state {

ChangeKey change_key(const InstallStateSnapshot& snapshot, std::int64_t own_pid) {
  ChangeKey key{.holder = snapshot.holder, .peer_states = {}};
  const std::string own_prefix = "quarn-native-" + std::to_string(own_pid) + "-";
  for (const auto& [uid, state] : quarn_install_state::downloads::peer_row_states(snapshot.downloads, own_prefix)) {
    key.peer_states.emplace_back(uid, state);
  }
  return key;
}

bool InstallStateWatcher::poll() {
  if (!connection) return reopen();
  const std::int64_t own_pid = ::getpid();
  bool changed = false;
  const auto version = data_version(*connection);
  if (!version) {
    connection.reset();
  } else if (data_version_seen != version) {
    auto fresh = read_snapshot(*connection);
    if (!fresh) {
      connection.reset();
    } else {
      // Equal change keys answer no, as a reopen does: what differs then is
      // progress, a heartbeat or this process's own rows, none of which the
      // window refreshes for.
      changed = !snapshot || change_key(*snapshot, own_pid) != change_key(*fresh, own_pid);
      data_version_seen = version;
      snapshot = std::move(fresh);
    }
  }
  ++poll_count;
  if (poll_count >= kReopenEvery && connection) changed = reopen() || changed;
  return changed;
}

bool InstallStateWatcher::reopen() {
  poll_count = 0;
  auto opened = open_read_only();
  connection.reset();
  if (opened) connection = std::move(*opened);
  const bool first = !opened_before;
  opened_before = true;
  if (!connection) {
    data_version_seen.reset();
    snapshot.reset();
    return false;
  }
  auto fresh = read_snapshot(*connection);
  bool changed = false;
  // A reading that fails answers no, so a file that cannot be read makes no
  // refresh at every reopen.
  if (!first && fresh) changed = !snapshot || change_key(*snapshot, ::getpid()) != change_key(*fresh, ::getpid());
  data_version_seen = fresh ? std::optional(fresh->data_version) : std::nullopt;
  snapshot = std::move(fresh);
  return changed;
}

}  // namespace quarn_installs::install_state
