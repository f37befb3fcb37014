#pragma once

// The interaction core that the div (and later the image and svg elements)
// carries: what its builder said about focus, scrolling, state styles and
// bounds listeners for one frame, and the state kept across frames under the
// element's id. Each element type runs the core's three steps with a
// continuation that does its own part.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "zeph/borrow_cell.hpp"
#include "zeph/element.hpp"
#include "zeph/elements/div/overflow.hpp"
#include "zeph/function_ref.hpp"
#include "zeph/keymap.hpp"
#include "zeph/shared_string.hpp"
#include "zeph/style/style.hpp"
#include "zeph/unique_function.hpp"
#include "zeph/window/focus.hpp"

namespace zeph::elements::div {

// Whether a press on the element's group or on the element itself is in progress.
struct PressedState {
  bool group = false;
  bool element = false;
  friend bool operator==(const PressedState&, const PressedState&) = default;
};
// Hover as the pointer listeners last saw it.
struct HoverState {
  bool group = false;
  bool element = false;
  friend bool operator==(const HoverState&, const HoverState&) = default;
};
// Where the press that started on the element and has not ended went down.
struct PendingPress {
  geometry::Point<float> position;
  friend bool operator==(const PendingPress&, const PendingPress&) = default;
};

using PressedCell = BorrowCell<PressedState>;
using HoverCell = BorrowCell<HoverState>;
using PendingPressCell = BorrowCell<std::optional<PendingPress>>;

// A refinement applied while a named group is in a state.
struct GroupStyle {
  SharedString group;
  std::unique_ptr<style::StyleRefinement> style;
};

// Called once in prepaint with the element's bounds and content size.
using BoundsListener = UniqueFunction<void(geometry::Bounds<float>, geometry::Size<float>, window::Window&, app::App&)>;

// Kept by the window under the element's id across frames; every cell is
// made when first needed.
struct InteractiveElementState {
  // Made for a focusable element that tracks no handle of its own.
  std::optional<window::FocusHandle> focus_handle;
  std::shared_ptr<PressedCell> pressed;
  std::shared_ptr<HoverCell> hover;
  std::shared_ptr<PendingPressCell> pending_press;
  // Initially (0, 0).
  std::shared_ptr<ScrollOffsetCell> scroll_offset;
};

struct Interactivity {
  // Without an id the element keeps no state across frames.
  std::optional<window::ElementId> element_id;
  std::optional<keymap::KeyContext> key_context;
  bool focusable = false;
  bool tab_stop = false;
  std::optional<std::int64_t> tab_index;
  bool tab_group = false;
  // The handle the element tracks: given by the builder, or made for a
  // focusable element with an id.
  std::optional<window::FocusHandle> focus_handle;
  // The element's scroll position, when it scrolls.
  std::shared_ptr<ScrollOffsetCell> scroll_offset;
  // The group the element's hitbox stands for while it paints.
  std::optional<SharedString> group;

  // Always present; the state refinements go over it in the order below.
  std::unique_ptr<style::StyleRefinement> base_style = std::make_unique<style::StyleRefinement>();
  std::unique_ptr<style::StyleRefinement> in_focus_style;
  std::unique_ptr<style::StyleRefinement> focus_style;
  std::unique_ptr<style::StyleRefinement> focus_visible_style;
  std::unique_ptr<GroupStyle> group_hover_style;
  std::unique_ptr<style::StyleRefinement> hover_style;
  std::unique_ptr<GroupStyle> group_active_style;
  std::unique_ptr<style::StyleRefinement> active_style;

  std::vector<BoundsListener> bounds_listeners;
  // Written every prepaint.
  geometry::Size<float> content_size;
  // The pressed flag, copied from the state at prepaint.
  bool active = false;
  // Non-zero: the element takes a hitbox even without listeners or state styles.
  std::uint8_t hitbox_behavior = 0;

  // Whether the element registers a hit region this frame: `style_setting`
  // is the caller's one-byte setting (none when absent). Any member that
  // makes the element react to the pointer answers true; only presence
  // counts, never a value.
  [[nodiscard]] bool needs_hit_region(std::optional<std::uint8_t> style_setting) const;

  // The style the element draws with: the base refinement over the default
  // style. The state refinements join it with style resolution.
  style::Style compute_style() const;

  // The three steps, each inside the element's kept state (none without an id).
  element::LayoutId request_layout(const window::GlobalElementId* id, window::Window& window, app::App& app,
                                   FunctionRef<element::LayoutId(const style::Style&, window::Window&, app::App&)> own);
  // `own` gets the style and the clamped scroll offset, inside the overflow mask.
  void prepaint(const window::GlobalElementId* id, element::Bounds bounds, window::Window& window, app::App& app,
                FunctionRef<void(const style::Style&, geometry::Point<float>, window::Window&, app::App&)> own);
  void paint(const window::GlobalElementId* id, element::Bounds bounds, window::Window& window, app::App& app,
             FunctionRef<void(const style::Style&, window::Window&, app::App&)> own);

  // The scopes around the innermost paint: the overflow mask (intersected
  // with the current one) and, with an index, a tab group.
  static void paint_in_scopes(const style::Style& style, element::Bounds bounds, std::optional<std::int64_t> tab_group,
                              window::Window& window, FunctionRef<void(window::Window&)> body);
};

// Other parts of the framework name the core this way.
using InteractiveCore = Interactivity;
using ElementInteraction = Interactivity;

}  // namespace zeph::elements::div
