#include "zeph/window.hpp"

#include "zeph/app/text_rendering.hpp"
#include "zeph/layout/layout_engine.hpp"
#include "zeph/platform.hpp"
#include "zeph/text_system/window_text_system.hpp"
#include "zeph/window/frame_state.hpp"

#include <mutex>

#include "foundation/panic.hpp"

namespace zeph::window {

Window::Window() : Window(std::make_shared<BorrowCell<keymap::Keymap>>()) {}

Window::Window(std::shared_ptr<BorrowCell<keymap::Keymap>> keymap)
    : shared_keymap(std::move(keymap)),
      text_system(std::make_shared<text_system::WindowTextSystem>()),
      text_rendering(std::make_shared<app::TextRenderingSettings>()),
      rendered_frame_(std::make_unique<FrameState>(shared_keymap)),
      next_frame_(std::make_unique<FrameState>(shared_keymap)) {}

Window::~Window() = default;

FrameState::FrameState(keymap::SharedKeymap keymap) : dispatch_tree(std::move(keymap)) {}
FrameState::~FrameState() = default;

void FrameState::reset() {
  mouse_listeners.clear();
  if (position_listeners.use_count() > 1) {
    position_listeners = std::make_shared<std::vector<PositionListener>>();
  } else {
    position_listeners->clear();
  }
  dispatch_tree.clear();
  scene.clear();
  text_input_handlers.clear();
  tooltip_requests.clear();
  cursor_requests.clear();
  hit_regions.clear();
  window_control_regions.clear();
  deferred_elements.clear();
  tab_stops.clear();
  focus.reset();
}

key_dispatch::FocusChain FrameState::focus_path() const {
  if (!focus) return {};
  return dispatch_tree.focus_chain(*focus);
}

void FrameInvalidator::set_dirty(bool value) {
  std::function<void()> callback;
  {
    auto state = borrow_mut();
    const bool was_dirty = std::exchange(state->dirty, value);
    if (!value) return;
    ++state->change_counter;
    // A copy: the callback may install another one while it runs.
    if (!was_dirty) callback = state->request_frame;
  }
  if (callback) callback();
}

}  // namespace zeph::window
