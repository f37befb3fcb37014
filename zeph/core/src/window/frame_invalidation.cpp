#include <utility>

#include "foundation/panic.hpp"
#include "zeph/app.hpp"
#include "zeph/platform.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph/window.hpp"

namespace zeph::window {

bool FrameInvalidator::mark_view_changed(app::entity_map::EntityId entity, app::App& app) {
  std::function<void()> callback;
  {
    auto state = borrow_mut();
    ++state->change_counter;
    state->dirty_views.insert(entity);
    // The draw reads the changed views when it starts; one that changes
    // while a draw runs waits for the next draw.
    if (state->draw_phase != DrawPhase::None) return false;
    if (!std::exchange(state->dirty, true)) callback = state->request_frame;
  }
  app.push_effect(app::EntityChanged{entity});
  if (callback) callback();
  return true;
}

void FrameInvalidator::ask_for_frame() {
  std::function<void()> callback = borrow()->request_frame;
  if (callback) callback();
}

void Window::schedule_redraw() {
  if (invalidator->is_drawing()) return;
  refreshing = true;
  invalidator->set_dirty(true);
}

void Window::request_animation_frame() {
  if (draw_context.rendered_view_stack.empty()) foundation::fatal("called `Option::unwrap()` on a `None` value");
  request_animation_frame_for(draw_context.rendered_view_stack.back());
}

void Window::request_animation_frame_for(app::entity_map::EntityId view) {
  next_frame_callbacks->borrow_mut()->push_back(next_frame_notify(view));
  if (platform_window) platform_window->request_redraw();
  invalidator->ask_for_frame();
}

void Window::queue_next_frame_callback(NextFrameCallback callback) {
  next_frame_callbacks->borrow_mut()->push_back(std::move(callback));
  if (platform_window) platform_window->request_redraw();
  invalidator->ask_for_frame();
}

void Window::present_frame() {
  // Before the first draw there is no picture to hand over.
  if (platform_window && rendered_frame_->scene.finished()) platform_window->draw_scene(rendered_frame_->scene);
  *present_pending->borrow_mut() = false;
}

}  // namespace zeph::window
