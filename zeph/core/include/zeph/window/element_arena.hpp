#pragma once

// How a draw makes the application's element arena current on its thread,
// and how the frame asks for that arena to be cleared once it was
// presented. Draws nest; a clear waits until the outermost one is done.

#include <utility>

#include "zeph/arena.hpp"

namespace zeph::app {
class App;
}

namespace zeph::window {

using arena::current_arena;

class ArenaClearNeeded;

// Opened at the start of a draw, exited at its end. Dropping a scope that was
// not exited (a draw that unwound) still ends it, so the arena's scope count
// and the thread's current arena are right for the next draw.
class ElementArenaScope {
 public:
  // Stops the program when the cell is borrowed.
  [[nodiscard]] static ElementArenaScope enter(arena::ArenaCell& cell);
  ElementArenaScope(ElementArenaScope&& other) noexcept;
  ElementArenaScope(const ElementArenaScope&) = delete;
  ElementArenaScope& operator=(const ElementArenaScope&) = delete;
  ElementArenaScope& operator=(ElementArenaScope&&) = delete;
  ~ElementArenaScope();

  // Ends the scope; stops the program when `cell` is not the one entered.
  [[nodiscard]] ArenaClearNeeded exit(arena::ArenaCell& cell) &&;

 private:
  ElementArenaScope(arena::ArenaCell* cell, arena::ArenaCell* previous, int uncaught);
  void end();

  arena::ArenaCell* cell_;
  arena::ArenaCell* previous_;
  int uncaught_at_entry_;
  bool exited_ = false;
};

// The clear a finished draw asks for, done after the frame was presented.
class ArenaClearNeeded {
 public:
  explicit ArenaClearNeeded(arena::ArenaCell& cell) : cell_(&cell) {}
  // Stops the program when `app` is not the application the draw ran
  // against. Clears unless a draw's scope is still open on the arena.
  void clear(app::App& app) &&;
  arena::ArenaCell& cell() const { return *cell_; }

 private:
  arena::ArenaCell* cell_;
};

// Lends the arena of the frame being built (the current arena, else the
// thread's fallback one), borrowed for the step alone.
template <class F>
decltype(auto) with_element_arena(F&& step) {
  auto borrowed = arena::placement_arena().borrow_mut();
  return std::forward<F>(step)(*borrowed);
}

}  // namespace zeph::window
