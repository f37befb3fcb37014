#include <unistd.h>

#include <system_error>

#include "clock.hpp"
#include "quarn_install_state/database.hpp"
#include "quarn_install_state/installs_lock.hpp"
#include "quarn_installs/install_slot.hpp"
#include "quarn_proc/liveness.hpp"
#include "foundation/panic.hpp"

namespace quarn_installs {
namespace {

namespace slot = quarn_install_state::installs_lock;

std::int64_t wall_now() { return static_cast<std::int64_t>(now_ms()); }

}  // namespace

bool install_lock_row_live(std::int64_t pid, std::int64_t updated_at, std::int64_t now) {
  return quarn_proc::pid_alive(pid) || updated_at >= now - kInstallLockStaleMs;
}

InstallLockAcquireResult install_lock_acquire(const quarn_install_state::Connection& connection, std::string_view uid,
                                              std::string_view version, std::string_view modules_json,
                                              std::string_view phase, std::string_view writer_kind, std::int64_t pid,
                                              std::int64_t now, bool treat_own_pid_as_holder) {
  // Dropped before its commit, the transaction rolls back.
  auto transaction = foundation::sqlite::Transaction::begin_immediate(connection);
  if (!transaction) return std::unexpected(transaction.error());
  auto holder = slot::slot_holder_row(connection);
  if (!holder) return std::unexpected(holder.error());
  if (*holder) {
    const auto& row = **holder;
    const bool own_retake = !treat_own_pid_as_holder && row.pid == pid;
    if (!own_retake && install_lock_row_live(row.pid, row.updated_at, now)) {
      if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
      return InstallLockHolder{row.version, row.pid};
    }
  }
  const slot::SlotClaim claim{.uid = uid,
                              .version = version,
                              .modules_json = modules_json,
                              .phase = phase,
                              .writer_kind = writer_kind,
                              .pid = pid};
  if (auto written = slot::write_slot(connection, claim, now); !written) return std::unexpected(written.error());
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return InstallLockAcquired{};
}

void install_lock_heartbeat(std::string uid, std::int64_t pid, std::shared_ptr<HeartbeatStop> stop,
                            std::chrono::milliseconds interval) {
  // Marks the end on every way out, after the loop has let go of the lock.
  struct MarkEnded {
    HeartbeatStop& state;
    ~MarkEnded() {
      {
        std::lock_guard lock(state.mutex);
        state.ended = true;
      }
      state.wake.notify_all();
    }
  } mark_ended{*stop};
  auto connection = open_install_state();
  if (!connection) return;
  std::unique_lock lock(stop->mutex);
  while (!stop->stop) {
    // Only a full interval without a stop leads to a refresh: a spurious
    // wake-up waits out the rest of the interval, so the row is refreshed on
    // time however often the thread is woken.
    if (stop->wake.wait_for(lock, interval, [&] { return stop->stop; })) break;
    auto refreshed = slot::refresh_slot(*connection, uid, pid, wall_now());
    if (!refreshed) continue;
    if (!*refreshed) break;
  }
}

void install_lock_release(install_exec::LockedGuard& guard) {
  if (guard.stop) {
    {
      std::lock_guard lock(guard.stop->mutex);
      guard.stop->stop = true;
    }
    guard.stop->wake.notify_all();
  }
  if (guard.heartbeat.joinable()) guard.heartbeat.join();
  if (guard.connection) (void)slot::release_slot(guard.connection, guard.uid, guard.pid);
  guard.connection = quarn_install_state::Connection();
}

namespace install_exec {

LockedGuard::~LockedGuard() { install_lock_release(*this); }

InstallLockOutcome with_install_lock(std::string_view version, std::string_view modules_json,
                                     std::chrono::milliseconds heartbeat_interval) {
  auto connection = open_install_state();
  if (!connection) {
    // Going on without the lock could race another program's install into
    // the same folders, so the install stops here with the reason.
    if (connection.error().permission_denied) {
      return InstallLockUnavailable{"install lock: the shared install-state store is not accessible to your account. " +
                                    install_state::elevated_run_hint() + " (" + connection.error().message + ")"};
    }
    return InstallLockUnavailable{"install lock: store unavailable: " + connection.error().message};
  }
  const std::int64_t pid = ::getpid();
  auto acquired = install_lock_acquire(*connection, version, version, modules_json, "installing", "quarn-native", pid,
                                       wall_now(), /*treat_own_pid_as_holder=*/true);
  if (!acquired) return InstallLockUnavailable{"install lock: claim failed: " + acquired.error().detail};
  if (const auto* holder = std::get_if<InstallLockHolder>(&*acquired)) {
    return InstallLockConflict{holder->version, holder->pid};
  }
  auto guard = std::make_unique<LockedGuard>();
  guard->uid = std::string(version);
  guard->connection = std::move(*connection);
  guard->stop = std::make_shared<HeartbeatStop>();
  guard->pid = pid;
  try {
    guard->heartbeat = std::thread(install_lock_heartbeat, guard->uid, pid, guard->stop, heartbeat_interval);
  } catch (const std::system_error&) {
    foundation::fatal("failed to spawn thread");
  }
  return guard;
}

}  // namespace install_exec
}  // namespace quarn_installs
