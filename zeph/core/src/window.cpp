#include "zeph/window.hpp"

#include "zeph/layout/layout_engine.hpp"

#include <mutex>

#include "foundation/panic.hpp"

namespace zeph::window {

Window::Window() = default;
Window::~Window() = default;

void FrameInvalidator::set_dirty(bool value) {
  bool was_dirty = std::exchange(dirty, value);
  if (!value) return;
  ++change_counter;
  if (!was_dirty && request_frame) {
    // A copy: the callback may install another one while it runs.
    auto callback = request_frame;
    callback();
  }
}

}  // namespace zeph::window
