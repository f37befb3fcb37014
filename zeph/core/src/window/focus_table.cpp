#include <mutex>

#include "foundation/panic.hpp"
#include "zeph/window/focus.hpp"

namespace zeph::window {

namespace {

[[noreturn]] void fatal_unwrap_none() { foundation::fatal("called `Option::unwrap()` on a `None` value"); }

}  // namespace

FocusTable::Slot* FocusTable::find(FocusId id) {
  if (id.generation == 0 || id.index >= slots_.size()) return nullptr;
  Slot& slot = slots_[id.index];
  if (!slot.occupied || slot.generation != id.generation) return nullptr;
  return &slot;
}

const FocusTable::Slot* FocusTable::find(FocusId id) const {
  return const_cast<FocusTable*>(this)->find(id);
}

FocusId FocusTable::allocate() {
  std::unique_lock guard(lock_);
  std::uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    if (slots_.size() >= capacity_) foundation::fatal("SlotMap is full");
    index = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& slot = slots_[index];
  slot.count.store(1, std::memory_order_relaxed);
  slot.tab_index = 0;
  slot.tab_stop = false;
  slot.occupied = true;
  ++occupied_;
  return FocusId{slot.generation, index};
}

std::optional<TabSettings> FocusTable::try_retain(FocusId id) {
  std::shared_lock guard(lock_);
  Slot* slot = find(id);
  if (!slot) return std::nullopt;
  std::size_t count = slot->count.load(std::memory_order_relaxed);
  do {
    // A count of 0 is a dead id waiting to be freed: never revive it.
    if (count == 0) return std::nullopt;
  } while (!slot->count.compare_exchange_weak(count, count + 1, std::memory_order_relaxed));
  return TabSettings{slot->tab_index, slot->tab_stop};
}

void FocusTable::retain(FocusId id) {
  if (!try_retain(id)) fatal_unwrap_none();
}

void FocusTable::release(FocusId id) {
  std::shared_lock guard(lock_);
  Slot* slot = find(id);
  if (!slot) fatal_unwrap_none();
  slot->count.fetch_sub(1, std::memory_order_acq_rel);
}

std::vector<FocusId> FocusTable::take_unreferenced() {
  std::unique_lock guard(lock_);
  std::vector<FocusId> released;
  for (std::uint32_t index = 0; index < slots_.size(); ++index) {
    Slot& slot = slots_[index];
    if (!slot.occupied || slot.count.load(std::memory_order_acquire) != 0) continue;
    released.push_back(FocusId{slot.generation, index});
    slot.occupied = false;
    // The next occupant gets another generation, so ids of this one match
    // nothing; 0 is skipped, it names no id.
    if (++slot.generation == 0) slot.generation = 1;
    free_.push_back(index);
    --occupied_;
  }
  return released;
}

void FocusTable::set_tab_index(FocusId id, std::int64_t tab_index) {
  std::unique_lock guard(lock_);
  if (Slot* slot = find(id)) slot->tab_index = tab_index;
}

void FocusTable::set_tab_stop(FocusId id, bool tab_stop) {
  std::unique_lock guard(lock_);
  if (Slot* slot = find(id)) slot->tab_stop = tab_stop;
}

std::size_t FocusTable::size() const {
  std::shared_lock guard(lock_);
  return occupied_;
}

std::size_t FocusTable::count(FocusId id) const {
  std::shared_lock guard(lock_);
  const Slot* slot = find(id);
  return slot ? slot->count.load(std::memory_order_acquire) : 0;
}

FocusHandle FocusHandle::create(const std::shared_ptr<FocusTable>& table) {
  return FocusHandle(table->allocate(), table, TabSettings{});
}

FocusHandle FocusHandle::from_id(FocusId id, const std::shared_ptr<FocusTable>& table) {
  auto handle = for_live_id(id, table);
  if (!handle) fatal_unwrap_none();
  return std::move(*handle);
}

std::optional<FocusHandle> FocusHandle::for_live_id(FocusId id, const std::shared_ptr<FocusTable>& table) {
  auto settings = table->try_retain(id);
  if (!settings) return std::nullopt;
  return FocusHandle(id, table, *settings);
}

FocusHandle::FocusHandle(const FocusHandle& other) : id_(other.id_), table_(other.table_), settings_(other.settings_) {
  if (table_) table_->retain(id_);
}

FocusHandle::FocusHandle(FocusHandle&& other) noexcept
    : id_(other.id_), table_(std::move(other.table_)), settings_(other.settings_) {}

FocusHandle& FocusHandle::operator=(const FocusHandle& other) {
  if (this != &other) {
    if (other.table_) other.table_->retain(other.id_);
    release();
    id_ = other.id_;
    table_ = other.table_;
    settings_ = other.settings_;
  }
  return *this;
}

FocusHandle& FocusHandle::operator=(FocusHandle&& other) noexcept {
  if (this != &other) {
    release();
    id_ = other.id_;
    table_ = std::move(other.table_);
    settings_ = other.settings_;
  }
  return *this;
}

FocusHandle::~FocusHandle() { release(); }

void FocusHandle::release() {
  if (table_) table_->release(id_);
  table_.reset();
}

FocusHandle& FocusHandle::tab_index(std::int64_t tab_index) {
  settings_.tab_index = tab_index;
  table_->set_tab_index(id_, tab_index);
  return *this;
}

FocusHandle& FocusHandle::tab_stop(bool tab_stop) {
  settings_.tab_stop = tab_stop;
  table_->set_tab_stop(id_, tab_stop);
  return *this;
}

}  // namespace zeph::window
