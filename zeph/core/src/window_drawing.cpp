// The window's services to element drawing: the layout engine slot, the
// element offset and its snapping, and the fragment lists.

#include <algorithm>
#include <utility>

#include "foundation/panic.hpp"
#include "zeph/app.hpp"
#include "zeph/layout/layout_engine.hpp"
#include "zeph/layout/snap.hpp"
#include "zeph/style/style.hpp"
#include "zeph/window.hpp"

namespace zeph::window {

namespace {

[[noreturn]] void unwrap_none() { foundation::fatal("called `Option::unwrap()` on a `None` value"); }

// What measure functions reach while the engine computes: the window's two
// direction bytes, the window and the application.
class WindowMeasureHost final : public layout::MeasureHost {
 public:
  WindowMeasureHost(Window& window, app::App& app) : window_(window), app_(app) {}
  std::uint8_t& layout_direction() override { return window_.draw_context.layout_direction; }
  std::uint8_t& unicode_bidi() override { return window_.draw_context.unicode_bidi; }
  Window& window() override { return window_; }
  app::App& app() override { return app_; }

 private:
  Window& window_;
  app::App& app_;
};

// Puts the engine back into its slot when the computation ends, also when a
// measure function unwinds.
struct EngineLoan {
  Window& window;
  std::unique_ptr<layout::LayoutEngine> engine;
  ~EngineLoan() { window.layout_engine = std::move(engine); }
};

}  // namespace

layout::LayoutEngine& Window::layout_engine_ref() {
  if (!layout_engine) unwrap_none();
  return *layout_engine;
}

geometry::Point<float> Window::element_offset() const {
  const auto& stack = draw_context.element_offset_stack;
  return stack.empty() ? geometry::Point<float>{} : stack.back();
}

geometry::Point<float> Window::snapped_element_offset() const {
  const geometry::Point<float> offset = element_offset();
  return {layout::snap_device_pixels(offset.x * scale_factor) / scale_factor,
          layout::snap_device_pixels(offset.y * scale_factor) / scale_factor};
}

float Window::current_rem_size() const {
  const auto& stack = draw_context.rem_size_stack;
  return stack.empty() ? rem_size : stack.back();
}

void Window::compute_layout(layout::LayoutId node, geometry::Size<layout::AvailableSpace> space, app::App& app) {
  if (!layout_engine) unwrap_none();
  EngineLoan loan{*this, std::move(layout_engine)};
  WindowMeasureHost host(*this, app);
  loan.engine->compute_layout(node, space, draw_context.layout_direction, host, scale_factor);
}

geometry::Bounds<float> Window::layout_bounds(layout::LayoutId node) {
  geometry::Bounds<float> bounds = layout_engine_ref().layout_bounds(node, scale_factor);
  const geometry::Point<float> offset = snapped_element_offset();
  bounds.origin.x += offset.x;
  bounds.origin.y += offset.y;
  return bounds;
}

FragmentList Window::inline_fragments(layout::LayoutId node) {
  if (!layout_engine) return nullptr;
  const auto& lists = layout_engine->fragments();
  auto found = lists.find(node);
  if (found == lists.end() || !found->second) return nullptr;
  const geometry::Point<float> offset = snapped_element_offset();
  if (offset.x == 0 && offset.y == 0) return found->second;
  auto moved = std::make_shared<std::vector<geometry::Bounds<float>>>(*found->second);
  for (auto& fragment : *moved) {
    fragment.origin.x += offset.x;
    fragment.origin.y += offset.y;
  }
  return moved;
}

Window::DirectionBytesRestore Window::enter_node_direction(const layout::LayoutId& node) {
  // Read first: a node without a record stops the program before anything changes.
  const auto [direction, bidi] = layout_engine_ref().node_direction(node);
  const std::uint8_t saved_direction = draw_context.layout_direction;
  const std::uint8_t saved_bidi = draw_context.unicode_bidi;
  draw_context.layout_direction = direction;
  draw_context.unicode_bidi = bidi;
  return DirectionBytesRestore(*this, saved_direction, saved_bidi);
}

bool Window::set_layout_bounds(layout::LayoutId node, geometry::Bounds<float> bounds,
                               std::optional<std::vector<geometry::Bounds<float>>> fragments) {
  if (!layout_engine) return false;
  const geometry::Point<float> offset = snapped_element_offset();
  bounds.origin.x -= offset.x;
  bounds.origin.y -= offset.y;
  if (fragments && !(offset.x == 0 && offset.y == 0)) {
    for (auto& fragment : *fragments) {
      fragment.origin.x -= offset.x;
      fragment.origin.y -= offset.y;
    }
  }
  layout_engine->place(node, bounds, scale_factor, std::move(fragments));
  return true;
}

bool Window::set_layout_text(layout::LayoutId node, std::shared_ptr<const void> run,
                             std::shared_ptr<const std::string> plain_text) {
  if (!layout_engine) return false;
  if (plain_text) layout_engine->set_text_direction(node, std::move(plain_text));
  layout_engine->text_runs()[node] = std::move(run);
  return true;
}

layout::LayoutId Window::request_layout_node(const style::Style& style, std::span<const layout::LayoutId> children,
                                            app::App&) {
  return layout_engine_ref().request_layout(style, current_rem_size(), scale_factor, children);
}

style::TextStyle Window::current_text_style() const {
  style::TextStyle style;
  for (const style::TextStyleRefinement& refinement : draw_context.text_style_stack) refinement.refine(style);
  return style;
}

}  // namespace zeph::window
