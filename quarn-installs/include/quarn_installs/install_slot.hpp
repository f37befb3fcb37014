#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "quarn_install_state/connection.hpp"
#include "quarn_installs/install_failure.hpp"

// At most one install at a time on the machine, across every Vorna program of
// the user: the single row of the installs table of install-state.db is the
// lock. This process wraps it in one process-wide slot, so that its own
// concurrent installs share one cross-process lock.
namespace quarn_installs {

inline constexpr std::int64_t kInstallLockStaleMs = 600000;
inline constexpr std::chrono::milliseconds kInstallLockHeartbeat{30000};

struct InstallLockHolder {
  std::string version;
  std::int64_t pid = 0;
};

struct InstallLockAcquired {};

// Acquired, or held by a live holder; the error is the database's (its kind,
// SQLite's codes and message).
using InstallLockAcquireResult =
    quarn_install_state::DatabaseResult<std::variant<InstallLockAcquired, InstallLockHolder>>;

// A row is live while its process lives or its heartbeat is under ten minutes old.
bool install_lock_row_live(std::int64_t pid, std::int64_t updated_at, std::int64_t now_ms);

// True when a live row belongs to a process other than `pid`; false when
// there is no row, the row is abandoned or `pid`'s own, and when the store
// cannot be opened or read.
bool install_lock_held_by_peer(std::int64_t pid);

[[nodiscard]] InstallLockAcquireResult install_lock_acquire(const quarn_install_state::Connection& connection, std::string_view uid,
                                              std::string_view version, std::string_view modules_json,
                                              std::string_view phase, std::string_view writer_kind, std::int64_t pid,
                                              std::int64_t now_ms, bool treat_own_pid_as_holder);

// Shared between a held lock and its heartbeat thread.
struct HeartbeatStop {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  // Set by the heartbeat thread as it returns, whatever the reason: after
  // that it writes nothing more.
  bool ended = false;
};

// The body of the heartbeat thread: refreshes updated_at every interval until
// stopped or until the row is no longer this install's.
void install_lock_heartbeat(std::string uid, std::int64_t pid, std::shared_ptr<HeartbeatStop> stop,
                            std::chrono::milliseconds interval = kInstallLockHeartbeat);

namespace install_exec {

// The cross-process lock held by this process.
struct LockedGuard {
  std::string uid;
  quarn_install_state::Connection connection;
  std::shared_ptr<HeartbeatStop> stop;
  std::int64_t pid = 0;
  std::thread heartbeat;

  // A guard dropped without install_lock_release still stops its heartbeat
  // and gives the row back; after a release there is nothing left to do.
  ~LockedGuard();
};

struct InstallLockConflict {
  std::string version;
  std::int64_t pid = 0;
};

// The database could not be opened or the claim failed (busy past the
// time-out, or any other SQLite error). An install never runs without the
// lock: it fails with this message instead.
struct InstallLockUnavailable {
  std::string message;
};

using InstallLockOutcome = std::variant<std::unique_ptr<LockedGuard>, InstallLockConflict, InstallLockUnavailable>;

InstallLockOutcome with_install_lock(std::string_view version, std::string_view modules_json,
                                     std::chrono::milliseconds heartbeat_interval = kInstallLockHeartbeat);

}  // namespace install_exec

// Stops the heartbeat, then deletes the row if it is still this install's.
void install_lock_release(install_exec::LockedGuard& guard);

namespace install_exec {

// The editor version and the architecture lowered (ASCII); no architecture
// counts as "x86_64".
struct InstallSlotKey {
  std::string version;
  std::string architecture;

  static InstallSlotKey of(std::string_view version, std::optional<std::string_view> architecture);
  bool operator==(const InstallSlotKey&) const = default;
};

using SlotRefusal = std::variant<InstallLockConflict, InstallLockUnavailable>;

// LockConflict for a live holder; InstallFailed carrying the message when the
// lock could not be taken.
InstallError slot_refusal_error(const SlotRefusal& refusal);

std::expected<void, SlotRefusal> acquire_install_slot(const InstallSlotKey& key,
                                                              std::string_view modules_json);
// Keeps the slot held for `key` after the current use ends.
void add_pending_slot_key(const InstallSlotKey& key);
void release_install_slot();
// The shutdown step: gives the slot back whatever its use count.
void release_install_slot_on_exit();
// False while `pid` holds a live row, or when the row cannot be read.
bool install_slot_clear_of(std::int64_t pid);

}  // namespace install_exec
}  // namespace quarn_installs
