#include <exception>

#include "foundation/log.hpp"
#include "foundation/panic.hpp"
#include "zeph/app.hpp"
#include "zeph/window/element_arena.hpp"

namespace zeph::window {

ElementArenaScope::ElementArenaScope(arena::ArenaCell* cell, arena::ArenaCell* previous, int uncaught)
    : cell_(cell), previous_(previous), uncaught_at_entry_(uncaught) {}

ElementArenaScope ElementArenaScope::enter(arena::ArenaCell& cell) {
  cell.borrow_mut()->begin_scope();
  arena::ArenaCell* previous = arena::current_arena();
  arena::set_current_arena(&cell);
  return ElementArenaScope(&cell, previous, std::uncaught_exceptions());
}

ElementArenaScope::ElementArenaScope(ElementArenaScope&& other) noexcept
    : cell_(std::exchange(other.cell_, nullptr)),
      previous_(other.previous_),
      uncaught_at_entry_(other.uncaught_at_entry_),
      exited_(other.exited_) {}

ElementArenaScope::~ElementArenaScope() {
  if (cell_) end();
}

void ElementArenaScope::end() {
  arena::ArenaCell* cell = std::exchange(cell_, nullptr);
  arena::set_current_arena(previous_);
  cell->borrow_mut()->end_scope();
  // A scope dropped by an unwinding draw stays quiet: the failure that
  // unwound it is what matters.
  if (!exited_ && std::uncaught_exceptions() <= uncaught_at_entry_) {
    foundation::log::error("zeph::window",
                           "ElementArenaScope dropped without calling exit(); the arena clear for this draw was never "
                           "requested");
  }
}

ArenaClearNeeded ElementArenaScope::exit(arena::ArenaCell& cell) && {
  if (&cell != cell_) foundation::fatal("ElementArenaScope::exit called with a different arena than was entered");
  exited_ = true;
  end();
  return ArenaClearNeeded(cell);
}

void ArenaClearNeeded::clear(app::App& app) && {
  if (&app.element_arena() != cell_) {
    foundation::fatal("ArenaClearNeeded::clear called with a different App than the draw ran against");
  }
  cell_->borrow_mut()->clear_unless_scoped();
}

}  // namespace zeph::window
