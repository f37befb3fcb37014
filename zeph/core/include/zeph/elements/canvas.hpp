#pragma once

// The canvas: an element that takes part in layout like any styled element
// and, instead of children, carries two one-shot closures. The first runs
// in prepaint with the element's bounds and computes what the drawing
// needs; the second runs in paint with the same bounds and that result and
// draws through the window's paint operations, between the style's
// decorations (inside the style's opacity). The closures are the
// framework's move-only function, which takes `App&` while the application
// is still an incomplete type.

#include <memory>
#include <optional>
#include <utility>

#include "zeph/element.hpp"
#include "zeph/style/style.hpp"
#include "zeph/unique_function.hpp"

namespace zeph::elements::canvas {

using element::Bounds;

// The element the frame draws; `Canvas<T>` becomes one when it is added to
// a parent, its result type erased.
class CanvasElement {
 public:
  using Step = UniqueFunction<void(const Bounds&, window::Window&, app::App&)>;

  struct RequestLayoutState {
    style::Style style;
    element::LayoutId node;
  };
  struct PrepaintState {};

  style::StyleRefinement style;
  std::optional<Step> prepaint_closure;
  std::optional<Step> paint_closure;

  std::optional<window::ElementId> id() const { return std::nullopt; }
  // A closure or a result taken twice: the program stops.
  [[noreturn]] static void missing_step();
  // A node of the default style refined by `style`, without children.
  std::pair<element::LayoutId, RequestLayoutState> request_layout(const window::GlobalElementId* id,
                                                                  window::Window& window, app::App& app);
  // Runs the prepaint closure once under the node's direction; a second
  // prepaint stops the program.
  PrepaintState prepaint(const window::GlobalElementId* id, Bounds bounds, RequestLayoutState& state,
                         window::Window& window, app::App& app);
  // The style's decorations around the paint closure, in the style's
  // opacity: once per fragment and the closure once over the whole bounds
  // when the element has fragments.
  void paint(const window::GlobalElementId* id, Bounds bounds, RequestLayoutState& state,
             PrepaintState& prepaint_state, window::Window& window, app::App& app);
};

template <class T>
class Canvas {
 public:
  using Prepaint = UniqueFunction<T(const Bounds&, window::Window&, app::App&)>;
  using Paint = UniqueFunction<void(const Bounds&, T, window::Window&, app::App&)>;

  style::StyleRefinement style;
  std::optional<Prepaint> prepaint;
  std::optional<Paint> paint;

  // The type-erased element: the prepaint result waits in a slot the two
  // closures share until paint takes it.
  CanvasElement into_element() && {
    auto result = std::make_shared<std::optional<T>>();
    CanvasElement element;
    element.style = std::move(style);
    if (prepaint) {
      element.prepaint_closure = [closure = std::move(*prepaint), result](const Bounds& bounds, window::Window& window,
                                                                          app::App& app) mutable {
        result->emplace(closure(bounds, window, app));
      };
    }
    if (paint) {
      element.paint_closure = [closure = std::move(*paint), result](const Bounds& bounds, window::Window& window,
                                                                    app::App& app) mutable {
        if (!result->has_value()) CanvasElement::missing_step();
        T value = std::move(**result);
        result->reset();
        closure(bounds, std::move(value), window, app);
      };
    }
    return element;
  }
  operator element::AnyElement() && { return element::AnyElement::make(std::move(*this).into_element()); }  // NOLINT
};

// A canvas with an empty style and both closures present.
template <class T>
Canvas<T> canvas(typename Canvas<T>::Prepaint prepaint, typename Canvas<T>::Paint paint) {
  Canvas<T> made;
  made.prepaint = std::move(prepaint);
  made.paint = std::move(paint);
  return made;
}

}  // namespace zeph::elements::canvas
