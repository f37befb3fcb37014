#pragma once

// Entities: state owned by the application's entity map and reached through
// handles. Strong handles count in a table shared with every thread (handles
// may be copied and dropped anywhere); the states themselves are touched only
// on the main thread, and only by leasing them out of the map for one update.

#include <atomic>
#include <compare>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zeph_scheduler/type_identity.hpp"

namespace zeph::app {
class App;
namespace context {
template <class T>
class Context;
}
}  // namespace zeph::app

namespace zeph::app::entity_map {

struct EntityId {
  std::uint32_t generation = 0;  // odd while the id is live
  std::uint32_t index = 0;

  static constexpr std::uint32_t null_index = 0xffffffffu;
  std::uint64_t as_u64() const { return (std::uint64_t{generation} << 32) | index; }
  // Ordered by slot index, then generation.
  auto operator<=>(const EntityId& other) const {
    if (auto c = index <=> other.index; c != 0) return c;
    return generation <=> other.generation;
  }
  bool operator==(const EntityId&) const = default;
};

[[noreturn]] void fatal(std::string_view message);
[[noreturn]] void panic_double_lease(std::string_view operation, std::string_view type_name);

// The strong-handle counts of every entity, shared between threads.
class HandleCountTable {
 public:
  struct Slot {
    std::atomic<std::uint64_t> count{0};
    std::uint32_t version = 0;
    std::uint32_t next_free = 0;
  };

  EntityId reserve();
  bool increment(EntityId id);            // clone; false never: misuse is fatal
  bool try_increment(EntityId id);        // upgrade: only while the count is not zero
  void decrement(EntityId id);            // drop; queues the id on 1 -> 0
  // Frees the count slots of every dropped id; returns them in drop order.
  std::vector<EntityId> take_dropped();
  std::uint64_t count(EntityId id) const;

 private:
  mutable std::shared_mutex lock_;
  std::deque<Slot> slots_;
  std::uint32_t free_head_ = 0;
  std::uint32_t live_ = 0;
  std::vector<EntityId> dropped_;
};

// A type-erased entity state.
class AnyState {
 public:
  virtual ~AnyState() = default;
  virtual TypeIdentity type() const = 0;
  virtual std::string_view name() const = 0;
};
template <class T>
class State final : public AnyState {
 public:
  template <class... Args>
  explicit State(Args&&... args) : value(std::forward<Args>(args)...) {}
  TypeIdentity type() const override { return type_identity<T>(); }
  std::string_view name() const override { return type_name<T>(); }
  T value;
};

// A strong, type-erased handle.
class AnyEntity {
 public:
  AnyEntity() = default;
  AnyEntity(EntityId id, std::weak_ptr<HandleCountTable> table, TypeIdentity type)
      : id_(id), table_(std::move(table)), type_(type) {}
  AnyEntity(const AnyEntity& other);
  AnyEntity(AnyEntity&& other) noexcept = default;
  AnyEntity& operator=(const AnyEntity& other) {
    AnyEntity copy(other);
    return *this = std::move(copy);
  }
  AnyEntity& operator=(AnyEntity&& other) noexcept {
    if (this != &other) {
      release();
      id_ = other.id_;
      table_ = std::move(other.table_);
      type_ = other.type_;
    }
    return *this;
  }
  ~AnyEntity() { release(); }

  EntityId entity_id() const { return id_; }
  TypeIdentity entity_type() const { return type_; }
  const std::weak_ptr<HandleCountTable>& table() const { return table_; }

 private:
  void release() noexcept;
  EntityId id_;
  std::weak_ptr<HandleCountTable> table_;
  TypeIdentity type_;
};

template <class T>
class WeakEntity;

template <class T>
class Entity : public AnyEntity {
 public:
  Entity() = default;
  explicit Entity(AnyEntity any) : AnyEntity(std::move(any)) {}

  WeakEntity<T> downgrade() const { return WeakEntity<T>(entity_id(), table()); }

  template <class F>
  decltype(auto) update(App& app, F&& f) const;
  const T& read(App& app) const;
};

// Not counted: upgradable while the entity lives.
template <class T>
class WeakEntity {
 public:
  WeakEntity() = default;
  WeakEntity(EntityId id, std::weak_ptr<HandleCountTable> table) : id_(id), table_(std::move(table)) {}

  std::optional<Entity<T>> upgrade() const {
    auto table = table_.lock();
    if (!table || !table->try_increment(id_)) return std::nullopt;
    return Entity<T>(AnyEntity(id_, table_, type_identity<T>()));
  }
  EntityId entity_id() const { return id_; }

  // Updates the entity when it still exists; "entity released" otherwise.
  template <class F>
  auto update(App& app, F&& f) const;

 private:
  EntityId id_;
  std::weak_ptr<HandleCountTable> table_;
};

// The states of every entity, main-thread only.
class EntityMap {
 public:
  EntityMap() : table_(std::make_shared<HandleCountTable>()) {}
  EntityMap(const EntityMap&) = delete;
  EntityMap& operator=(const EntityMap&) = delete;

  template <class T>
  Entity<T> reserve() {
    return Entity<T>(AnyEntity(table_->reserve(), table_, type_identity<T>()));
  }
  template <class T>
  Entity<T> insert(Entity<T> slot, T&& state) {
    accessed_.insert(slot.entity_id());
    put(slot.entity_id(), std::make_unique<State<T>>(std::move(state)));
    return slot;
  }

  struct Lease {
    EntityId id;
    std::unique_ptr<AnyState> state;
    Lease(EntityId i, std::unique_ptr<AnyState> s) : id(i), state(std::move(s)) {}
    Lease(Lease&&) = default;
    ~Lease();
  };
  template <class T>
  Lease lease(EntityId id) {
    accessed_.insert(id);
    auto state = take(id);
    if (!state) panic_double_lease("update", type_name<T>());
    if (state->type() != type_identity<T>()) fatal("entity state of the wrong type");
    return Lease(id, std::move(state));
  }
  void end_lease(Lease& lease) {
    put(lease.id, std::move(lease.state));
  }
  template <class T>
  const T& read(EntityId id) {
    accessed_.insert(id);
    auto* state = find(id);
    if (!state || state->type() != type_identity<T>()) panic_double_lease("read", type_name<T>());
    return static_cast<const State<T>*>(state)->value;
  }

  // Frees the ids whose last handle went and hands out their states.
  std::vector<std::pair<EntityId, std::unique_ptr<AnyState>>> take_dropped();

  const std::shared_ptr<HandleCountTable>& table() const { return table_; }
  std::unordered_set<std::uint64_t> take_accessed() {
    std::unordered_set<std::uint64_t> taken;
    taken.swap(accessed_);
    return taken;
  }
  // Exchanges the accessed set with `other`: a render that tracks its own
  // reads swaps an empty set in and the saved one back.
  void swap_accessed(std::unordered_set<std::uint64_t>& other) { other.swap(accessed_); }
  void mark_accessed(std::uint64_t id) { accessed_.std::unordered_set<std::uint64_t>::insert(id); }
  const std::unordered_set<std::uint64_t>& accessed() const { return accessed_; }
  std::size_t occupied() const { return occupied_; }

 private:
  struct Slot {
    bool occupied = false;
    std::uint32_t version = 0;
    std::unique_ptr<AnyState> state;
  };
  std::unique_ptr<AnyState> take(EntityId id);
  AnyState* find(EntityId id);
  void put(EntityId id, std::unique_ptr<AnyState> state);

  std::vector<Slot> slots_;
  std::size_t occupied_ = 0;
  struct AccessedSet : std::unordered_set<std::uint64_t> {
    void insert(EntityId id) { std::unordered_set<std::uint64_t>::insert(id.as_u64()); }
    using std::unordered_set<std::uint64_t>::erase;
  } accessed_;
  std::shared_ptr<HandleCountTable> table_;
};

}  // namespace zeph::app::entity_map

template <>
struct std::hash<zeph::app::entity_map::EntityId> {
  std::size_t operator()(const zeph::app::entity_map::EntityId& id) const noexcept {
    return std::hash<std::uint64_t>()(id.as_u64());
  }
};
