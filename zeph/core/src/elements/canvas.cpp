#include "zeph/elements/canvas.hpp"

#include "foundation/panic.hpp"
#include "zeph/element/phased_element_impl.hpp"
#include "zeph/app.hpp"
#include "zeph/window.hpp"

template class zeph::element::PhasedElement<zeph::elements::canvas::CanvasElement>;

namespace zeph::elements::canvas {

void CanvasElement::missing_step() { foundation::fatal("called `Option::unwrap()` on a `None` value"); }

std::pair<element::LayoutId, CanvasElement::RequestLayoutState> CanvasElement::request_layout(
    const window::GlobalElementId*, window::Window& window, app::App& app) {
  style::Style resolved = style::refined(style::Style{}, style);
  const element::LayoutId node = window.request_layout_node(resolved, {}, app);
  return {node, RequestLayoutState{std::move(resolved), node}};
}

CanvasElement::PrepaintState CanvasElement::prepaint(const window::GlobalElementId*, Bounds bounds,
                                                     RequestLayoutState& state, window::Window& window,
                                                     app::App& app) {
  if (!prepaint_closure) missing_step();
  Step closure = std::move(*prepaint_closure);
  prepaint_closure.reset();
  // The node's direction bytes for the closure, put back when it returns or
  // unwinds.
  window.with_node_direction(state.node, [&](window::Window& w) { closure(bounds, w, app); });
  return {};
}

void CanvasElement::paint(const window::GlobalElementId*, Bounds bounds, RequestLayoutState& state, PrepaintState&,
                          window::Window& window, app::App& app) {
  if (!paint_closure) missing_step();
  Step closure = std::move(*paint_closure);
  paint_closure.reset();
  const style::Style& style_ = state.style;
  window.with_opacity_group(style_.opacity, [&](window::Window& w) {
    style_.paint_fragments(bounds, w, [&](window::Window& inner) { closure(bounds, inner, app); });
  });
}

}  // namespace zeph::elements::canvas
