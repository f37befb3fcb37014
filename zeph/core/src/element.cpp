#include "zeph/element.hpp"

#include <utility>

#include "foundation/panic.hpp"
#include "zeph/element/draw_steps.hpp"
#include "zeph/layout/layout_engine.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph::element {

bool same_available_space(const AvailableSize& a, const AvailableSize& b) {
  auto same = [](const AvailableSpace& x, const AvailableSpace& y) {
    if (x.kind != y.kind) return false;
    return !x.is_definite() || x.value == y.value;
  };
  return same(a.width, b.width) && same(a.height, b.height);
}

void AnyElement::prepaint_as_root(geometry::Point<float> origin, AvailableSize space, window::Window& window,
                                  app::App& app) {
  measure(space, window, app);
  auto& offsets = window.draw_context.element_offset_stack;
  offsets.push_back(origin);
  struct Pop {
    std::vector<geometry::Point<float>>& offsets;
    ~Pop() {
      if (!offsets.empty()) offsets.pop_back();
    }
  } pop{offsets};
  prepaint(window, app);
}

namespace detail {

void fatal_phase(const char* message) { foundation::fatal(message); }

ElementIdScope::ElementIdScope(window::Window& window, const window::ElementId* id) : window_(window), pushed_(id) {
  if (id) window_.draw_context.element_id_stack.push_back(*id);
}

ElementIdScope::~ElementIdScope() {
  auto& stack = window_.draw_context.element_id_stack;
  if (pushed_ && !stack.empty()) stack.pop_back();
}

GlobalElementId ElementIdScope::make_path() const {
  if (!pushed_) return {};
  return GlobalElementId(std::span<const window::ElementId>(window_.draw_context.element_id_stack));
}

geometry::Size<float> measure_node(window::Window& window, app::App& app, LayoutId node, const AvailableSize& space,
                                   bool compute) {
  if (compute) window.compute_layout(node, space, app);
  return window.layout_engine_ref().layout_bounds(node, window.scale_factor).size;
}

PrepaintScope::PrepaintScope(window::Window& window, LayoutId node, window::FragmentList fragments)
    : window_(window),
      saved_direction_(window.draw_context.layout_direction),
      saved_bidi_(window.draw_context.unicode_bidi) {
  window::DrawContext& context = window_.draw_context;
  dispatch_node_ = window_.next_frame().dispatch_tree.push_node();
  saved_fragments_ = std::exchange(context.fragments, std::move(fragments));
  // A node without a direction record stops the program here.
  const auto [direction, bidi] = window_.layout_engine_ref().node_direction(node);
  context.layout_direction = direction;
  context.unicode_bidi = bidi;
}

PrepaintScope::~PrepaintScope() {
  window::DrawContext& context = window_.draw_context;
  context.layout_direction = saved_direction_;
  context.unicode_bidi = saved_bidi_;
  context.fragments = std::move(saved_fragments_);
  key_dispatch::DispatchTree& tree = window_.next_frame().dispatch_tree;
  if (!tree.node_stack().empty()) tree.pop_node();
}

PaintScope::PaintScope(window::Window& window, window::DispatchNodeId node, window::FragmentList fragments)
    : window_(window) {
  key_dispatch::DispatchTree& tree = window_.next_frame().dispatch_tree;
  if (!tree.node_stack().empty()) saved_node_ = tree.node_stack().back();
  tree.reenter_node(node);
  saved_fragments_ = std::exchange(window_.draw_context.fragments, std::move(fragments));
}

PaintScope::~PaintScope() {
  window::DrawContext& context = window_.draw_context;
  context.fragments = std::move(saved_fragments_);
  // Put the open path back as it was before the node was re-entered.
  key_dispatch::DispatchTree& tree = window_.next_frame().dispatch_tree;
  if (saved_node_) {
    tree.reenter_node(*saved_node_);
  } else {
    while (!tree.node_stack().empty()) tree.pop_node();
  }
}

}  // namespace detail

}  // namespace zeph::element
