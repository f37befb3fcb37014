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

FocusId FocusTable::allocate() {
  std::unique_lock guard(lock_);
  FocusId id = next_++;
  counts_.emplace(id, 1);
  return id;
}

void FocusTable::retain(FocusId id) {
  std::unique_lock guard(lock_);
  auto it = counts_.find(id);
  if (it == counts_.end() || it->second == 0) foundation::fatal("focus handle used after it was released");
  ++it->second;
}

void FocusTable::release(FocusId id) {
  std::unique_lock guard(lock_);
  auto it = counts_.find(id);
  if (it != counts_.end() && it->second > 0) --it->second;
}

std::vector<FocusId> FocusTable::take_unreferenced() {
  std::unique_lock guard(lock_);
  std::vector<FocusId> released;
  for (auto it = counts_.begin(); it != counts_.end();) {
    if (it->second == 0) {
      released.push_back(it->first);
      it = counts_.erase(it);
    } else {
      ++it;
    }
  }
  return released;
}

std::size_t FocusTable::size() const {
  std::shared_lock guard(lock_);
  return counts_.size();
}

}  // namespace zeph::window
