#include "zeph_ce_linux/linux/headless/window.hpp"

#include "zeph_ce_linux/linux/headless/atlas.hpp"

namespace zeph_ce_linux::linux::headless {

using zeph::platform::Bounds;

HeadlessWindow::HeadlessWindow(zeph::window::WindowId id, std::shared_ptr<zeph::platform::PlatformDisplay> display,
                               Bounds bounds)
    : id_(id),
      state_(std::make_shared<zeph::BorrowCell<HeadlessWindowState>>(
          HeadlessWindowState{.title = std::nullopt, .display = std::move(display), .bounds = bounds})) {}

Bounds HeadlessWindow::bounds() const { return state_->borrow()->bounds; }

zeph::platform::WindowPlacement HeadlessWindow::placement() const {
  return {zeph::platform::PlacementKind::Windowed, bounds()};
}

zeph::platform::Size HeadlessWindow::drawable_size() const { return bounds().size; }

void HeadlessWindow::request_size(zeph::platform::Size size) { state_->borrow_mut()->bounds.size = size; }

std::shared_ptr<zeph::platform::PlatformDisplay> HeadlessWindow::current_display() const {
  return state_->borrow()->display;
}

void HeadlessWindow::set_text_input_handler(std::unique_ptr<zeph::platform::TextInputHandler> handler) {
  std::unique_ptr<zeph::platform::TextInputHandler> previous;
  {
    auto state = state_->borrow_mut();
    previous = std::exchange(state->input_handler, std::move(handler));
  }
  // The previous handler ends with the state released.
}

std::unique_ptr<zeph::platform::TextInputHandler> HeadlessWindow::take_text_input_handler() {
  return std::move(state_->borrow_mut()->input_handler);
}

void HeadlessWindow::set_title(std::string_view title) { state_->borrow_mut()->title = std::string(title); }

void HeadlessWindow::make_fullscreen() {
  auto state = state_->borrow_mut();
  state->fullscreen = !state->fullscreen;
}

bool HeadlessWindow::is_fullscreen() const { return state_->borrow()->fullscreen; }

std::shared_ptr<zeph::scene::SpriteAtlas> HeadlessWindow::texture_atlas() { return create_headless_atlas(); }

std::string HeadlessWindow::title() const { return state_->borrow()->title.value_or(""); }

}  // namespace zeph_ce_linux::linux::headless
