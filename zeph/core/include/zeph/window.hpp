#pragma once

// What the application object needs of windows: their ids and handles, the
// frame invalidator, the focus table and the window record kept in the
// application's window table. The window core completes the window itself.

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <vector>

#include "zeph/app/entity_map.hpp"
#include "zeph/subscription.hpp"
#include "zeph/window/anchored.hpp"
#include "zeph/window/draw_context.hpp"
#include "zeph/window/element_state_store.hpp"
#include "zeph/platform/keystroke.hpp"
#include "zeph/window/focus.hpp"
#include "zeph/window/focus_id.hpp"
#include "zeph_scheduler/small_vec.hpp"
#include "zeph_scheduler/type_identity.hpp"

namespace zeph::action {
class Action;
}
namespace zeph::platform {
class NativeWindow;
}
namespace zeph::app {
class App;
}
namespace zeph::tab_stop {
class TabStopMap;
}
namespace zeph::key_dispatch {
class DispatchTree;
}
namespace zeph::style {
struct Style;
}
namespace zeph::element {
class AnyElement;
}
namespace zeph::layout {
class LayoutEngine;
struct LayoutIdHash;
}  // namespace zeph::layout
namespace zeph::layout::engine {
struct NodeId;
struct AvailableSpace;
}  // namespace zeph::layout::engine

namespace zeph::view {

// A type-erased view: a strong entity handle plus the view's render function.
struct AnyView {
  app::entity_map::AnyEntity entity;
  std::function<void()> render;
};

}  // namespace zeph::view

namespace zeph::window {

struct WindowId {
  std::uint32_t generation = 0;
  std::uint32_t index = 0;
  auto operator<=>(const WindowId&) const = default;
};

struct AnyWindowHandle {
  WindowId id;
  TypeIdentity root_type;
  bool operator==(const AnyWindowHandle&) const = default;
};

enum class DrawPhase : std::uint8_t { None, Prepaint, Paint, Focus };

// The dirty state of one window, shared with the views it drew.
struct FrameInvalidator {
  bool dirty = false;
  std::set<app::entity_map::EntityId> dirty_views;
  DrawPhase draw_phase = DrawPhase::None;
  std::function<void()> request_frame;

  // Adds the entity to the dirty views; outside a draw also marks the window
  // dirty and reports that a change notification should be queued.
  bool invalidate_view(app::entity_map::EntityId entity);
  void set_dirty(bool value);
};

// Keystrokes typed so far that may still complete a longer binding, and the
// focus they were typed under.
struct PendingKeystrokes {
  SmallVec<platform::Keystroke, 1> keystrokes;
  std::optional<FocusId> focus;
};

class Window;

// The window record of the application's window table. The window core owns
// its behaviour; the application reads and calls what is declared here.
class Window {
 public:
  Window();
  virtual ~Window();

  WindowId handle_id;
  std::optional<view::AnyView> root_view;
  bool removed = false;
  std::shared_ptr<FrameInvalidator> invalidator = std::make_shared<FrameInvalidator>();
  bool refreshing = false;
  bool present_pending = false;
  std::vector<std::function<void()>> next_frame_callbacks;
  std::shared_ptr<platform::NativeWindow> platform_window;
  std::optional<FocusId> focused;

  // Run inside an update of this window.
  virtual void release_focus_id(FocusId id) {
    if (focused == id) focused.reset();
  }
  virtual void route_action(const action::Action&) {}
  virtual bool can_handle_action(const action::Action&) const { return false; }
  virtual void on_app_menu_open() {}
  virtual void remove_image_tiles(std::uint64_t /*image_id*/) {}

  // ---- Focus ----
  // Counts every change of `focused` made through the operations below;
  // listeners compare it before and after their handlers.
  std::uint64_t focus_change_counter = 0;
  // When cleared, focus, blur and the tab moves change nothing.
  bool focus_enabled = true;
  // Multi-keystroke input in progress.
  std::optional<PendingKeystrokes> pending_keystrokes;
  // The tab order and dispatch tree of the shown frame.
  std::shared_ptr<tab_stop::TabStopMap> rendered_tab_stops;
  std::shared_ptr<key_dispatch::DispatchTree> rendered_dispatch_tree;

  bool is_drawing() const { return invalidator->draw_phase != DrawPhase::None; }
  // Focuses the handle's element. Outside a draw the window is marked for a
  // full redraw; during one the draw itself notices the change.
  void focus(const FocusHandle& handle, app::App& app);
  // Clears the focus.
  void blur(app::App& app);
  // Tab and Shift-Tab: along the shown frame's tab order, wrapping around.
  void focus_next(app::App& app);
  void focus_prev(app::App& app);
  // Discards multi-keystroke input in progress.
  void clear_pending_input(app::App& app);

  // Drawing the frame's elements. The layout engine is taken out while a
  // computation runs, so a nested use finds the slot empty.
  std::unique_ptr<layout::LayoutEngine> layout_engine;
  float scale_factor = 1.0f;
  float rem_size = 16.0f;  // the base rem size, in logical pixels
  DrawContext draw_context;

  // The engine; an empty slot stops the program.
  layout::LayoutEngine& layout_engine_ref();
  // The top of the element offset stack, else (0, 0).
  geometry::Point<float> element_offset() const;
  // The element offset, snapped to whole device pixels (halves toward zero).
  geometry::Point<float> snapped_element_offset() const;
  // The top of the rem-size stack, else the base rem size.
  float current_rem_size() const;
  // Lays out the tree under `node` for `space`, with the engine taken out of
  // the slot for the computation and the window's direction inherited.
  void compute_layout(layout::engine::NodeId node, geometry::Size<layout::engine::AvailableSpace> space, app::App& app);
  // The node's bounds moved by the snapped element offset.
  geometry::Bounds<float> layout_bounds(layout::engine::NodeId node);
  // The node's inline fragments moved by the snapped element offset (the
  // engine's own list when the offset is zero), or none.
  FragmentList inline_fragments(layout::engine::NodeId node);

  // A node for `style` with `children`, its lengths resolved with the
  // current rem size and the scale factor.
  layout::engine::NodeId request_layout_node(const style::Style& style, std::span<const layout::engine::NodeId> children,
                                             app::App& app);
  // The default text style refined by the text-style stack, bottom to top.
  style::TextStyle current_text_style() const;

  // Scopes over the draw stacks: what a closure pushes is popped when it
  // returns or unwinds. Nothing to push runs the closure alone.
  template <class F>
  decltype(auto) with_pushed_text_style(std::optional<style::TextStyleRefinement> refinement, F&& f) {
    return with_pushed(draw_context.text_style_stack, std::move(refinement), std::forward<F>(f));
  }
  template <class F>
  decltype(auto) with_pushed_image_cache(std::optional<ImageCacheEntry> entry, F&& f) {
    return with_pushed(draw_context.image_cache_stack, std::move(entry), std::forward<F>(f));
  }
  template <class F>
  decltype(auto) with_rem_size(std::optional<float> rem, F&& f) {
    return with_pushed(draw_context.rem_size_stack, rem, std::forward<F>(f));
  }
  // Moves the element offset by `offset` for the closure; a zero offset
  // (-0 included, a NaN component not) leaves the stack alone.
  template <class F>
  decltype(auto) with_shifted_element_offset(geometry::Point<float> offset, F&& f) {
    std::optional<geometry::Point<float>> shifted;
    if (!(offset.x == 0 && offset.y == 0)) {
      const geometry::Point<float> current = element_offset();
      shifted = geometry::Point<float>{current.x + offset.x, current.y + offset.y};
    }
    return with_pushed(draw_context.element_offset_stack, shifted, std::forward<F>(f));
  }

  // Geometry of laid-out nodes, in window coordinates (moved by the snapped
  // element offset).
  geometry::Bounds<float> union_layout_bounds(std::span<const layout::engine::NodeId> nodes,
                                              geometry::Bounds<float> start);
  void collect_layout_bounds(std::span<const layout::engine::NodeId> nodes, std::vector<geometry::Bounds<float>>& out);
  // Places an anchored element's children (defined with the anchored
  // placement) and prepaints them with the element offset moved there.
  void place_anchored(const AnchoredPlacement& placement, geometry::Point<float> origin,
                      std::span<element::AnyElement> children, std::span<const layout::engine::NodeId> nodes,
                      app::App& app);
  geometry::Size<float> viewport_size;  // logical pixels
  std::optional<float> client_inset;     // set by the window shell

  // Per-element state (defined in "zeph/window/element_state.hpp").
  ElementStateStore element_states;
  // Lends the state of type S kept under `path` to `f(std::optional<S>,
  // Window&) -> std::pair<R, S>` and keeps what it returns; returns R.
  template <class S, class F>
  auto with_element_state(const GlobalElementId& path, F&& f);
  // As above for an element whose id is optional: `f` is handed nothing
  // (no id), an empty state (an id, nothing kept yet) or the kept state, and
  // returns (R, std::optional<S>); with an id it must return a state.
  template <class S, class F>
  auto with_element_state_if_id(const GlobalElementId* path, F&& f);
  // The entity of T kept under `key` beneath the elements being drawn, made
  // by `init` when there is none; its notifications redraw the view that was
  // being rendered when it was made.
  template <class T, class Init>
  app::entity_map::Entity<T> keyed_entity_state(app::App& app, ElementId key, Init&& init);

 private:
  template <class Stack>
  struct PopOnExit {
    Stack* stack;
    ~PopOnExit() {
      if (stack && !stack->empty()) stack->pop_back();
    }
  };
  template <class Stack, class V, class F>
  decltype(auto) with_pushed(Stack& stack, std::optional<V> value, F&& f) {
    PopOnExit<Stack> pop{nullptr};
    if (value) {
      stack.push_back(std::move(*value));
      pop.stack = &stack;
    }
    return std::forward<F>(f)(*this);
  }
};

}  // namespace zeph::window
