#include "zeph/app/entity_map.hpp"

#include <exception>
#include <mutex>
#include <string>

#include "foundation/panic.hpp"

namespace zeph::app::entity_map {

void fatal(std::string_view message) { foundation::fatal(std::string(message)); }

void panic_double_lease(std::string_view operation, std::string_view type_name) {
  foundation::fatal("cannot " + std::string(operation) + " " + std::string(type_name) +
                    " while it is already being updated");
}

EntityId HandleCountTable::reserve() {
  std::unique_lock guard(lock_);
  std::uint32_t index;
  if (free_head_ < slots_.size()) {
    index = free_head_;
    Slot& slot = slots_[index];
    free_head_ = slot.next_free;
    slot.count.store(1);
    slot.version |= 1;
  } else {
    if (slots_.size() >= 0xffffffffu) fatal("the entity count table is full");
    index = static_cast<std::uint32_t>(slots_.size());
    Slot& slot = slots_.emplace_back();
    slot.count.store(1);
    slot.version = 1;
    free_head_ = static_cast<std::uint32_t>(slots_.size());
  }
  ++live_;
  return EntityId{slots_[index].version, index};
}

bool HandleCountTable::increment(EntityId id) {
  std::shared_lock guard(lock_);
  if (id.index >= slots_.size() || slots_[id.index].version != id.generation) {
    fatal("detected over-release of a entity");
  }
  if (slots_[id.index].count.fetch_add(1) == 0) fatal("Detected over-release of a entity.");
  return true;
}

bool HandleCountTable::try_increment(EntityId id) {
  std::shared_lock guard(lock_);
  if (id.index >= slots_.size() || slots_[id.index].version != id.generation) return false;
  auto& count = slots_[id.index].count;
  std::uint64_t current = count.load();
  while (current != 0) {
    if (count.compare_exchange_weak(current, current + 1)) return true;
  }
  return false;
}

void HandleCountTable::decrement(EntityId id) {
  {
    std::shared_lock guard(lock_);
    if (id.index >= slots_.size() || slots_[id.index].version != id.generation) {
      fatal("detected over-release of a handle.");
    }
    auto previous = slots_[id.index].count.fetch_sub(1);
    if (previous == 0) fatal("Detected over-release of a entity.");
    if (previous != 1) return;
  }
  // The slot stays occupied (count 0) until the flush frees it, so nobody can
  // reuse it between the two locks.
  std::unique_lock guard(lock_);
  dropped_.push_back(id);
}

std::vector<EntityId> HandleCountTable::take_dropped() {
  std::unique_lock guard(lock_);
  std::vector<EntityId> dropped = std::exchange(dropped_, {});
  for (const EntityId& id : dropped) {
    if (id.index >= slots_.size() || slots_[id.index].version != id.generation) {
      fatal("released an entity whose count slot is gone");
    }
    Slot& slot = slots_[id.index];
    slot.next_free = free_head_;
    free_head_ = id.index;
    --live_;
    slot.version = id.generation + 1;
  }
  return dropped;
}

std::uint64_t HandleCountTable::count(EntityId id) const {
  std::shared_lock guard(lock_);
  if (id.index >= slots_.size() || slots_[id.index].version != id.generation) return 0;
  return slots_[id.index].count.load();
}

AnyEntity::AnyEntity(const AnyEntity& other) : id_(other.id_), table_(other.table_), type_(other.type_) {
  if (auto table = table_.lock()) table->increment(id_);
}

void AnyEntity::release() noexcept {
  if (auto table = table_.lock()) table->decrement(id_);
  table_.reset();
}

EntityMap::Lease::~Lease() {
  if (state && std::uncaught_exceptions() == 0) fatal("Leases must be ended with EntityMap::end_lease");
  // While a failure unwinds the leased state is destroyed with the lease.
}

std::unique_ptr<AnyState> EntityMap::take(EntityId id) {
  if (id.index >= slots_.size()) return nullptr;
  Slot& slot = slots_[id.index];
  if (!slot.occupied || slot.version != id.generation || !slot.state) return nullptr;
  slot.occupied = false;
  --occupied_;
  return std::move(slot.state);
}

AnyState* EntityMap::find(EntityId id) {
  if (id.index >= slots_.size()) return nullptr;
  Slot& slot = slots_[id.index];
  if (!slot.occupied || slot.version != id.generation) return nullptr;
  return slot.state.get();
}

void EntityMap::put(EntityId id, std::unique_ptr<AnyState> state) {
  if (id.index == EntityId::null_index) return;
  if (id.index >= slots_.size()) slots_.resize(std::size_t{id.index} + 1);
  Slot& slot = slots_[id.index];
  std::unique_ptr<AnyState> replaced;
  if (!slot.occupied) {
    slot.occupied = true;
    slot.version = id.generation | 1;
    slot.state = std::move(state);
    ++occupied_;
  } else if (slot.version == id.generation) {
    replaced = std::exchange(slot.state, std::move(state));
  } else if (static_cast<std::int32_t>(id.generation - slot.version) < 0) {
    replaced = std::move(state);
  } else {
    replaced = std::exchange(slot.state, std::move(state));
    slot.version = id.generation | 1;
  }
  // `replaced` is destroyed here, after the slot is consistent again.
}

std::vector<std::pair<EntityId, std::unique_ptr<AnyState>>> EntityMap::take_dropped() {
  std::vector<std::pair<EntityId, std::unique_ptr<AnyState>>> released;
  for (const EntityId& id : table_->take_dropped()) {
    accessed_.erase(id.as_u64());
    if (id.index < slots_.size()) {
      Slot& slot = slots_[id.index];
      if (slot.occupied && slot.version == id.generation && slot.state) {
        slot.occupied = false;
        --occupied_;
        released.emplace_back(id, std::move(slot.state));
      }
    }
  }
  return released;
}

}  // namespace zeph::app::entity_map
