#pragma once

// Focus ids and focus handles. A handle keeps its focus id alive in the
// application's focus table, which every thread shares: handles may be
// cloned and dropped anywhere. Each slot of the table has an atomic count
// (an increment never revives a count of 0), the element's tab index and
// tab-stop flag, and a generation that tells reuses of the slot apart.

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "zeph/window/focus_id.hpp"

namespace zeph::window {

class Window;

// The tab settings a slot holds and a handle copies when it is made.
struct TabSettings {
  std::int64_t tab_index = 0;
  bool tab_stop = false;
};

class FocusTable {
 public:
  static constexpr std::size_t kDefaultCapacity = 0xffffffffu;
  // `capacity` bounds the slot count; more stops the program with
  // "SlotMap is full".
  explicit FocusTable(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // A new id with one reference, tab index 0 and no tab stop: a free slot
  // is reused (its generation moved on when it was freed), else one is added.
  FocusId allocate();
  // One more reference, with the id's tab settings; nothing when the id is
  // stale or its count already reached 0.
  std::optional<TabSettings> try_retain(FocusId id);
  // One more reference of an id that must be alive.
  void retain(FocusId id);
  // One reference less. A stale id is a programming error (a handle outlived
  // its slot, which its own reference forbids).
  void release(FocusId id);
  // Frees the slots whose count reached zero and returns their ids in slot
  // order. The application's flush calls it and tells the windows afterwards.
  std::vector<FocusId> take_unreferenced();

  void set_tab_index(FocusId id, std::int64_t tab_index);
  void set_tab_stop(FocusId id, bool tab_stop);

  // Live slots (counted or waiting to be freed).
  std::size_t size() const;
  // The reference count of a live id, 0 for a stale one.
  std::size_t count(FocusId id) const;

 private:
  struct Slot {
    std::atomic<std::size_t> count{0};
    std::int64_t tab_index = 0;
    bool tab_stop = false;
    std::uint32_t generation = 1;
    bool occupied = false;
  };
  // Under the lock (shared or exclusive); null for a stale id.
  Slot* find(FocusId id);
  const Slot* find(FocusId id) const;

  mutable std::shared_mutex lock_;
  std::deque<Slot> slots_;
  std::vector<std::uint32_t> free_;
  std::size_t occupied_ = 0;
  std::size_t capacity_;
};

// A counted reference to one focus id, with the tab settings its slot held
// when the handle was made.
class FocusHandle {
 public:
  // A new focus id in the table (tab index 0, no tab stop).
  static FocusHandle create(const std::shared_ptr<FocusTable>& table);
  // Another handle of an id that is alive; a dead or stale id stops the
  // program. Clones go through here.
  static FocusHandle from_id(FocusId id, const std::shared_ptr<FocusTable>& table);
  // Another handle, or nothing when the id is dead or stale.
  static std::optional<FocusHandle> for_live_id(FocusId id, const std::shared_ptr<FocusTable>& table);

  FocusHandle(const FocusHandle& other);
  FocusHandle(FocusHandle&& other) noexcept;
  FocusHandle& operator=(const FocusHandle& other);
  FocusHandle& operator=(FocusHandle&& other) noexcept;
  // Releases the handle's reference.
  ~FocusHandle();

  FocusId id() const { return id_; }
  std::int64_t tab_index() const { return settings_.tab_index; }
  bool tab_stop() const { return settings_.tab_stop; }
  const std::shared_ptr<FocusTable>& table() const { return table_; }

  // Builder steps: write the setting into the table slot and this handle.
  FocusHandle& tab_index(std::int64_t tab_index);
  FocusHandle& tab_stop(bool tab_stop);

  // True when the window's focused element is this handle's element or lies
  // inside it in the shown frame's dispatch tree; false when nothing is
  // focused.
  bool contains_focused(const Window& window) const;

  bool operator==(const FocusHandle& other) const { return id_ == other.id_; }

 private:
  FocusHandle(FocusId id, std::shared_ptr<FocusTable> table, TabSettings settings)
      : id_(id), table_(std::move(table)), settings_(settings) {}
  void release();

  FocusId id_;
  std::shared_ptr<FocusTable> table_;  // empty once moved from
  TabSettings settings_;
};

}  // namespace zeph::window
