#pragma once

// The parts of the draw-phase machine that do not depend on the element
// type, out of line: each is a scope that undoes what it did when it ends,
// also when the element's own step unwinds.

#include <optional>

#include "zeph/element.hpp"

namespace zeph::element::detail {

[[noreturn]] void fatal_phase(const char* message);

// Pushes an element id (when there is one) on the window's id stack for the
// scope's length.
class ElementIdScope {
 public:
  ElementIdScope(window::Window& window, const window::ElementId* id);
  ~ElementIdScope();
  ElementIdScope(const ElementIdScope&) = delete;
  ElementIdScope& operator=(const ElementIdScope&) = delete;
  // A shared copy of the whole stack, root first; empty without an id.
  GlobalElementId make_path() const;

 private:
  window::Window& window_;
  bool pushed_;
};

// The layout for `space` (computed only when `compute`), and the node's size.
geometry::Size<float> measure_node(window::Window& window, app::App& app, LayoutId node, const AvailableSize& space,
                                   bool compute);

// Around an element's own prepaint: opens its dispatch node, makes its
// fragment list current (none hides a parent's list) and sets the window's
// direction bytes from the node's record; ends in the reverse order.
class PrepaintScope {
 public:
  PrepaintScope(window::Window& window, LayoutId node, window::FragmentList fragments);
  ~PrepaintScope();
  PrepaintScope(const PrepaintScope&) = delete;
  PrepaintScope& operator=(const PrepaintScope&) = delete;
  window::DispatchNodeId dispatch_node() const { return dispatch_node_; }

 private:
  window::Window& window_;
  window::FragmentList saved_fragments_;
  std::uint8_t saved_direction_;
  std::uint8_t saved_bidi_;
  window::DispatchNodeId dispatch_node_ = 0;
};

// Around an element's own paint: re-enters its dispatch node and makes its
// recorded fragment list current; both are put back afterwards.
class PaintScope {
 public:
  PaintScope(window::Window& window, window::DispatchNodeId node, window::FragmentList fragments);
  ~PaintScope();
  PaintScope(const PaintScope&) = delete;
  PaintScope& operator=(const PaintScope&) = delete;

 private:
  window::Window& window_;
  window::FragmentList saved_fragments_;
  std::optional<window::DispatchNodeId> saved_node_;
};

}  // namespace zeph::element::detail
