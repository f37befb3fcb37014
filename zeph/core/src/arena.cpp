#include "zeph/arena.hpp"

#include <cstdint>
#include <exception>
#include <limits>
#include <string>

#include "foundation/log.hpp"
#include "foundation/panic.hpp"

namespace zeph::arena {

namespace {

constexpr const char* kArenaTarget = "zeph::arena";

}  // namespace

void fatal_dereference_after_clear() {
  foundation::fatal("attempted to dereference an ArenaRef after its Arena was cleared");
}

Arena::Arena(std::size_t chunk_size) : chunk_size_(chunk_size) {
  if (chunk_size == 0 || chunk_size > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
    foundation::fatal("called `Result::unwrap()` on an `Err` value: LayoutError");
  }
  add_chunk();
}

Arena::~Arena() {
  // Values still placed are dropped with the arena; a failing drop has
  // nowhere to go from a destructor.
  try {
    clear();
  } catch (...) {
  }
  for (Chunk& chunk : chunks_) ::operator delete(chunk.start);
}

void Arena::add_chunk() {
  auto* start = static_cast<std::byte*>(::operator new(chunk_size_));
  chunks_.push_back({start, start + chunk_size_, start});
}

void Arena::reserve_drop_entry() {
  // Grow the drop list before the value is made, so that appending its entry
  // cannot fail once the value exists.
  if (drops_.size() == drops_.capacity()) drops_.reserve(drops_.empty() ? 64 : drops_.size() * 2);
}

namespace {

// The place for `size` bytes at `align` in [cursor, end), or null.
std::byte* fit(std::byte* cursor, std::byte* end, std::size_t size, std::size_t align) {
  const auto address = reinterpret_cast<std::uintptr_t>(cursor);
  const std::uintptr_t mask = align - 1;
  if (address > std::numeric_limits<std::uintptr_t>::max() - mask) return nullptr;
  const std::uintptr_t aligned = (address + mask) & ~mask;
  if (aligned == 0 || aligned > std::numeric_limits<std::uintptr_t>::max() - size) return nullptr;
  if (aligned + size > reinterpret_cast<std::uintptr_t>(end)) return nullptr;
  return cursor + (aligned - address);
}

}  // namespace

void* Arena::reserve(std::size_t size, std::size_t align) {
  Chunk* chunk = &chunks_[current_];
  std::byte* place = fit(chunk->cursor, chunk->end, size, align);
  if (!place) {
    // The chunk that was left is not used again before the next clear, even
    // when a later, smaller value would still fit in it.
    ++current_;
    if (current_ == chunks_.size()) {
      add_chunk();
      if (chunks_.size() - 1 != current_) foundation::fatal("assertion failed: chunk index matches current chunk");
      if (foundation::log::enabled(foundation::log::Level::Trace)) {
        foundation::log::trace(kArenaTarget, "increased element arena capacity to " +
                                                 std::to_string(chunks_.size() * chunk_size_ / 1024) + "kb");
      }
    }
    chunk = &chunks_[current_];
    place = fit(chunk->cursor, chunk->end, size, align);
    if (!place) {
      foundation::fatal("Arena chunk_size of " + std::to_string(chunk_size_) + " is too small to allocate " +
                        std::to_string(size) + " bytes");
    }
  }
  chunk->cursor = place + size;
  return place;
}

void Arena::clear() {
  validity_.invalidate();
  validity_ = Validity();
  std::exception_ptr first_failure;
  // Drops may place nothing here (the arena is borrowed while it clears), so
  // the list cannot change under the walk.
  for (const DropEntry& entry : drops_) {
    try {
      entry.drop(entry.place);
    } catch (...) {
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  drops_.clear();
  for (std::size_t i = 0; i <= current_ && i < chunks_.size(); ++i) chunks_[i].cursor = chunks_[i].start;
  current_ = 0;
  if (first_failure) std::rethrow_exception(first_failure);
}

void Arena::end_scope() {
  if (scope_count_ == 0) foundation::fatal("Arena::end_scope called without a matching begin_scope");
  --scope_count_;
}

bool Arena::clear_unless_scoped() {
  if (scope_count_ == 0) {
    clear();
    return true;
  }
  foundation::log::debug(kArenaTarget, "deferring arena clear; " + std::to_string(scope_count_) +
                                           " enclosing scope(s) still active");
  return false;
}

namespace {

enum class FallbackState : std::uint8_t { Unmade, Alive, Destroyed };

// Plain thread-locals need no initialisation and outlive every object with
// a destructor, so they can be read while the thread ends.
thread_local ArenaCell* current_slot = nullptr;
thread_local FallbackState fallback_state = FallbackState::Unmade;

struct FallbackHolder {
  std::unique_ptr<ArenaCell> cell;
  ~FallbackHolder() { fallback_state = FallbackState::Destroyed; }
};

}  // namespace

ArenaCell* current_arena() { return current_slot; }
void set_current_arena(ArenaCell* cell) { current_slot = cell; }

ArenaCell& fallback_arena() {
  if (fallback_state == FallbackState::Destroyed) {
    foundation::fatal("cannot access a Thread Local Storage value during or after destruction: AccessError");
  }
  thread_local FallbackHolder holder;
  if (fallback_state == FallbackState::Unmade) {
    holder.cell = std::make_unique<ArenaCell>(kElementArenaChunkSize);
    fallback_state = FallbackState::Alive;
  }
  return *holder.cell;
}

ArenaCell& placement_arena() {
  if (ArenaCell* current = current_slot) return *current;
  return fallback_arena();
}

}  // namespace zeph::arena
