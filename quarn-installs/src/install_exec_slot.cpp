#include <algorithm>
#include <mutex>
#include <vector>

#include "clock.hpp"
#include "foundation/ascii.hpp"
#include "quarn_install_state/database.hpp"
#include "quarn_install_state/installs_lock.hpp"
#include "quarn_installs/install_slot.hpp"
#include "quarn_installs/seam.hpp"
#include "text.hpp"

namespace quarn_installs::install_exec {
namespace {

// The slot of this process: present from the first acquire until the last
// release with nothing pending, or until exit.
struct SlotState {
  std::unique_ptr<LockedGuard> guard;
  std::uint32_t uses = 0;
  std::vector<InstallSlotKey> pending;
};

struct ProcessSlot {
  std::mutex mutex;
  std::optional<SlotState> state;
};

// Never destroyed: a slot still held when the process ends without the
// shutdown step must not take a running heartbeat thread down with it.
ProcessSlot& process_slot() {
  static ProcessSlot& slot = *new ProcessSlot;
  return slot;
}

void give_back(std::optional<SlotState>& state) {
  if (state->guard) install_lock_release(*state->guard);
  state.reset();
}

}  // namespace

InstallSlotKey InstallSlotKey::of(std::string_view version, std::optional<std::string_view> architecture) {
  return {std::string(version), foundation::ascii_lowercase(architecture.value_or("X86_64"))};
}

InstallError slot_refusal_error(const SlotRefusal& refusal) {
  if (const auto* conflict = std::get_if<InstallLockConflict>(&refusal)) {
    return InstallError(InstallFailure::lock_conflict(conflict->version, conflict->pid));
  }
  return InstallError(InstallFailure::Kind::InstallFailed, std::get<InstallLockUnavailable>(refusal).message);
}

std::expected<void, SlotRefusal> acquire_install_slot(const InstallSlotKey& key,
                                                              std::string_view modules_json) {
  ProcessSlot& slot = process_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.state) {
    ++slot.state->uses;
    std::erase(slot.state->pending, key);
    return {};
  }
  InstallLockOutcome outcome = with_install_lock(key.version, modules_json);
  if (auto* conflict = std::get_if<InstallLockConflict>(&outcome)) return std::unexpected(std::move(*conflict));
  if (auto* unavailable = std::get_if<InstallLockUnavailable>(&outcome)) {
    return std::unexpected(std::move(*unavailable));
  }
  SlotState state;
  state.guard = std::move(std::get<std::unique_ptr<LockedGuard>>(outcome));
  state.uses = 1;
  slot.state = std::move(state);
  return {};
}

void add_pending_slot_key(const InstallSlotKey& key) {
  ProcessSlot& slot = process_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.state && std::ranges::find(slot.state->pending, key) == slot.state->pending.end()) {
    slot.state->pending.push_back(key);
  }
}

void release_install_slot() {
  ProcessSlot& slot = process_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.state) return;
  const std::uint32_t before = slot.state->uses;
  if (before > 0) --slot.state->uses;
  if (before <= 1 && slot.state->pending.empty()) give_back(slot.state);
}

void release_install_slot_on_exit() {
  ProcessSlot& slot = process_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.state) return;
  install_seam::log("info", "releasing the cross-process install lock on exit");
  give_back(slot.state);
}

bool install_slot_clear_of(std::int64_t pid) {
  auto connection = open_install_state();
  if (!connection) return false;
  auto row = quarn_install_state::installs_lock::read_install_row(*connection);
  if (!row) return false;
  if (!*row) return true;
  if (!install_lock_row_live((*row)->pid, (*row)->updated_at, static_cast<std::int64_t>(now_ms()))) return true;
  return (*row)->pid != pid;
}

}  // namespace quarn_installs::install_exec

namespace quarn_installs {

bool install_lock_held_by_peer(std::int64_t pid) {
  auto connection = open_install_state();
  if (!connection) return false;
  const auto row = quarn_install_state::installs_lock::read_install_row(*connection);
  if (!row || !*row) return false;
  const auto& held = **row;
  return install_lock_row_live(held.pid, held.updated_at, static_cast<std::int64_t>(now_ms())) &&
         held.pid != pid;
}

}  // namespace quarn_installs
