#include <utility>

#include "foundation/panic.hpp"
#include "zeph/app.hpp"
#include "zeph/platform.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph/window.hpp"

namespace zeph::window {

bool FrameInvalidator::mark_view_changed(app::entity_map::EntityId entity, app::App& app) {
  ++change_counter;
  dirty_views.insert(entity);
  // The draw reads the changed views when it starts; one that changes while
  // a draw runs waits for the next draw.
  if (is_drawing()) return false;
  const bool was_dirty = std::exchange(dirty, true);
  app.push_effect(app::EntityChanged{entity});
  if (!was_dirty && request_frame) {
    auto callback = request_frame;
    callback();
  }
  return true;
}

void FrameInvalidator::ask_for_frame() {
  if (!request_frame) return;
  auto callback = request_frame;
  callback();
}

void Window::schedule_redraw() {
  if (invalidator->is_drawing()) return;
  refreshing = true;
  invalidator->set_dirty(true);
}

void Window::request_animation_frame() {
  if (draw_context.rendered_view_stack.empty()) foundation::fatal("called `Option::unwrap()` on a `None` value");
  const app::entity_map::EntityId view = draw_context.rendered_view_stack.back();
  next_frame_callbacks->borrow_mut()->push_back([view](Window&, app::App& app) { app.notify(view); });
  if (platform_window) platform_window->request_redraw();
  invalidator->ask_for_frame();
}

void Window::queue_next_frame_callback(NextFrameCallback callback) {
  next_frame_callbacks->borrow_mut()->push_back(std::move(callback));
  if (platform_window) platform_window->request_redraw();
  invalidator->ask_for_frame();
}

void Window::present_frame() {
  if (platform_window && shown_scene) platform_window->draw_scene(*shown_scene);
  *present_pending->borrow_mut() = false;
}

ArenaClearNeeded Window::draw(app::App& app) {
  auto scope = ElementArenaScope::enter(app.element_arena());
  // A draw that unwinds leaves the window idle, so the next request draws.
  struct BackToIdle {
    FrameInvalidator& invalidation;
    ~BackToIdle() { invalidation.draw_phase = DrawPhase::None; }
  } back_to_idle{*invalidator};

  invalidator->dirty = false;
  invalidator->dirty_views.clear();
  invalidator->draw_phase = DrawPhase::Prepaint;
  if (root_view && root_view->render) root_view->render();
  invalidator->draw_phase = DrawPhase::Paint;
  if (!shown_scene) shown_scene = std::make_shared<scene::Scene>();
  invalidator->draw_phase = DrawPhase::Focus;
  invalidator->draw_phase = DrawPhase::None;
  refreshing = false;
  *present_pending->borrow_mut() = true;
  return std::move(scope).exit(app.element_arena());
}

}  // namespace zeph::window
