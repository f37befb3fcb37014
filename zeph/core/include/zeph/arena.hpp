#pragma once

// The element arena: every element of a frame is placed here by bumping a
// cursor in a large chunk, and the whole frame is dropped in one sweep after
// it was presented. References into the arena share one validity record per
// generation, so invalidating a frame's references is one flag write.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "zeph/borrow_cell.hpp"

namespace zeph::arena {

// Every arena of the program is made with chunks of this size.
inline constexpr std::size_t kElementArenaChunkSize = 1024 * 1024;

// The generation flag shared by an arena and its references. Single-thread
// count: references never cross threads.
class Validity {
 public:
  Validity() : record_(new Record{}) {}
  Validity(const Validity& other) noexcept : record_(other.record_) { ++record_->count; }
  Validity(Validity&& other) noexcept : record_(std::exchange(other.record_, nullptr)) {}
  Validity& operator=(Validity other) noexcept {
    std::swap(record_, other.record_);
    return *this;
  }
  ~Validity() {
    if (record_ && --record_->count == 0) delete record_;
  }
  bool valid() const { return record_->valid; }
  void invalidate() { record_->valid = false; }
  // The same generation: both handles point at one record.
  bool same_generation(const Validity& other) const { return record_ == other.record_; }
  std::uint32_t use_count() const { return record_->count; }

 private:
  struct Record {
    std::uint32_t count = 1;
    bool valid = true;
  };
  Record* record_;
};

[[noreturn]] void fatal_dereference_after_clear();

// A handle to a value placed in an arena. It does not own the value; every
// access checks that the arena was not cleared since the value was placed.
template <class T>
class ArenaRef {
 public:
  ArenaRef(Validity validity, T* place) : validity_(std::move(validity)), place_(place) {}
  template <class U>
    requires(!std::is_same_v<U, T> && std::is_void_v<T>)
  ArenaRef(ArenaRef<U> other) : validity_(std::move(other).take_validity()), place_(other.unchecked()) {}

  T* get() const {
    if (!validity_.valid()) fatal_dereference_after_clear();
    return place_;
  }
  template <class U = T>
    requires(!std::is_void_v<U>)
  U& operator*() const {
    return *get();
  }
  T* operator->() const { return get(); }
  bool is_valid() const { return validity_.valid(); }
  const Validity& validity() const { return validity_; }
  // The address without the check, for identity comparisons only.
  T* unchecked() const { return place_; }
  Validity take_validity() && { return std::move(validity_); }

 private:
  Validity validity_;
  T* place_;
};

class Arena {
 public:
  // Stops the program when the size is 0 or beyond the largest signed word.
  explicit Arena(std::size_t chunk_size);
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Moves `value` into the arena. Any alignment up to the platform's largest
  // fundamental alignment is honoured; chunks are allocated with that one.
  template <class T>
  ArenaRef<std::remove_cvref_t<T>> alloc(T&& value) {
    return emplace<std::remove_cvref_t<T>>(std::forward<T>(value));
  }
  // Makes a V from `args` in its place (no temporary to move).
  template <class V, class... Args>
  ArenaRef<V> emplace(Args&&... args) {
    static_assert(alignof(V) <= alignof(std::max_align_t), "arena values are at most max_align_t aligned");
    reserve_drop_entry();
    void* place = reserve(sizeof(V), alignof(V));
    V* made = ::new (place) V(std::forward<Args>(args)...);
    push_drop_entry(std::is_trivially_destructible_v<V> ? &drop_nothing : &drop_value<V>, made);
    return ArenaRef<V>(validity_, made);
  }

  // Drops every value in placement order and invalidates every reference.
  // A drop that throws does not keep the later values from being dropped;
  // the first failure is rethrown once all have run.
  void clear();

  void begin_scope() { ++scope_count_; }
  // Stops the program when no scope is open.
  void end_scope();
  std::uint32_t scope_count() const { return scope_count_; }
  // Clears when no scope is open; else logs that the clear is deferred.
  // True when it cleared.
  bool clear_unless_scoped();

  std::size_t chunk_size() const { return chunk_size_; }
  std::size_t chunk_count() const { return chunks_.size(); }
  std::size_t current_chunk() const { return current_; }
  std::size_t value_count() const { return drops_.size(); }
  const Validity& validity() const { return validity_; }

 private:
  struct Chunk {
    std::byte* start;
    std::byte* end;
    std::byte* cursor;
  };
  struct DropEntry {
    void (*drop)(void*);
    void* place;
  };
  template <class V>
  static void drop_value(void* place) {
    static_cast<V*>(place)->~V();
  }
  static void drop_nothing(void*) {}

  void* reserve(std::size_t size, std::size_t align);
  void add_chunk();
  void reserve_drop_entry();
  void push_drop_entry(void (*drop)(void*), void* place) noexcept { drops_.push_back({drop, place}); }

  std::vector<Chunk> chunks_;
  std::vector<DropEntry> drops_;
  Validity validity_;
  std::size_t chunk_size_;
  std::size_t current_ = 0;
  std::uint32_t scope_count_ = 0;
};

// The arena with its run-time borrow flag: placement, scope changes and the
// clear each borrow it only for their own statements.
class ArenaCell : public BorrowCell<Arena> {
 public:
  explicit ArenaCell(std::size_t chunk_size = kElementArenaChunkSize) : BorrowCell<Arena>(chunk_size) {}
};

// The thread's current element arena: the application's arena while a draw
// runs on this thread, else nothing.
ArenaCell* current_arena();
void set_current_arena(ArenaCell* cell);
// The thread's own arena, made on first use with 1 MiB chunks and dropped
// when the thread ends. Reaching it while the thread ends stops the program.
ArenaCell& fallback_arena();
// The arena a placement goes to now: the current one, else the fallback.
ArenaCell& placement_arena();

// Places `value` in the thread's placement arena.
template <class T>
ArenaRef<std::remove_cvref_t<T>> alloc_in_current(T&& value) {
  auto borrowed = placement_arena().borrow_mut();
  return borrowed->alloc(std::forward<T>(value));
}
template <class V, class... Args>
ArenaRef<V> emplace_in_current(Args&&... args) {
  auto borrowed = placement_arena().borrow_mut();
  return borrowed->template emplace<V>(std::forward<Args>(args)...);
}

}  // namespace zeph::arena
