#include "zeph/window.hpp"

#include "zeph/layout/layout_engine.hpp"

#include <mutex>

#include "foundation/panic.hpp"

namespace zeph::window {

Window::Window() = default;
Window::~Window() = default;

bool FrameInvalidator::invalidate_view(app::entity_map::EntityId entity) {
  dirty_views.insert(entity);
  if (draw_phase != DrawPhase::None) return false;
  set_dirty(true);
  return true;
}

void FrameInvalidator::set_dirty(bool value) {
  bool was_dirty = std::exchange(dirty, value);
  if (value && !was_dirty && request_frame) request_frame();
}

}  // namespace zeph::window
