#include "zeph/elements/div/interactivity.hpp"

#include <utility>

#include "zeph/app.hpp"
#include "zeph/window.hpp"
#include "zeph/window/device.hpp"
#include "zeph/window/element_state.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph::elements::div {

namespace {

using State = InteractiveElementState;
using GivenState = std::optional<std::optional<State>>;

// The state for the step: none without an id, else the kept one or a fresh one.
std::optional<State> take_state(GivenState given) {
  if (!given) return std::nullopt;
  if (*given) return std::move(**given);
  return State{};
}

// Pushes the overflow mask, cut to the current mask, for the scope's length.
class OverflowMaskScope {
 public:
  OverflowMaskScope(window::Window& window, const style::Style& style, element::Bounds bounds) : window_(window) {
    const std::optional<OverflowMask> mask = overflow_mask(style, bounds, window.current_rem_size());
    if (!mask) return;
    const scene::ContentMask current = window.current_content_mask();
    scene::ContentMask pushed = current;
    pushed.bounds = window::intersect_bounds(mask->mask.bounds, current.bounds);
    window.draw_context.content_mask_stack.push_back(pushed);
    pushed_ = true;
  }
  ~OverflowMaskScope() {
    if (pushed_ && !window_.draw_context.content_mask_stack.empty()) window_.draw_context.content_mask_stack.pop_back();
  }
  OverflowMaskScope(const OverflowMaskScope&) = delete;
  OverflowMaskScope& operator=(const OverflowMaskScope&) = delete;

 private:
  window::Window& window_;
  bool pushed_ = false;
};

// Opens a tab group for the scope's length when given an index.
class TabGroupScope {
 public:
  TabGroupScope(window::Window& window, std::optional<std::int64_t> index) : window_(window), open_(index.has_value()) {
    if (open_) window_.next_frame().tab_stops.begin_group(*index);
  }
  ~TabGroupScope() {
    if (open_) window_.next_frame().tab_stops.end_group();
  }
  TabGroupScope(const TabGroupScope&) = delete;
  TabGroupScope& operator=(const TabGroupScope&) = delete;

 private:
  window::Window& window_;
  bool open_;
};

bool scrolls(const style::Style& style) {
  return style.overflow.width == style::Overflow::Scroll || style.overflow.height == style::Overflow::Scroll;
}

}  // namespace

bool Interactivity::needs_hit_region(std::optional<std::uint8_t> style_setting) const {
  return style_setting.has_value() || hitbox_behavior != 0 || focusable || tab_stop || tab_index.has_value() ||
         tab_group || focus_handle.has_value() || scroll_offset != nullptr || group.has_value() ||
         in_focus_style != nullptr || focus_style != nullptr || focus_visible_style != nullptr ||
         group_hover_style != nullptr || hover_style != nullptr || group_active_style != nullptr ||
         active_style != nullptr || !bounds_listeners.empty();
}

style::Style Interactivity::compute_style() const {
  style::Style style;
  if (base_style) style::refine(style, *base_style);
  return style;
}

element::LayoutId Interactivity::request_layout(
    const window::GlobalElementId* id, window::Window& window, app::App& app,
    FunctionRef<element::LayoutId(const style::Style&, window::Window&, app::App&)> own) {
  return window.with_element_state_if_id<State>(id, [&](GivenState given, window::Window& w) {
    std::optional<State> state = take_state(std::move(given));
    // A drag in progress ends every press that has not ended.
    if (state && app.active_drag()) {
      if (state->pending_press) *state->pending_press->borrow_mut() = std::nullopt;
      if (state->pressed) *state->pressed->borrow_mut() = PressedState{};
    }
    if (focusable && state && !focus_handle) {
      if (!state->focus_handle) state->focus_handle = window::FocusHandle::create(app.focus_table());
      window::FocusHandle tracked = *state->focus_handle;
      tracked.tab_stop(tab_stop);
      if (tab_index) tracked.tab_index(*tab_index);
      focus_handle = std::move(tracked);
    }
    if (!scroll_offset && state && base_style) {
      style::Style base;
      style::refine(base, *base_style);
      if (scrolls(base)) {
        if (!state->scroll_offset) state->scroll_offset = std::make_shared<ScrollOffsetCell>();
        scroll_offset = state->scroll_offset;
      }
    }
    const style::Style style = compute_style();
    const element::LayoutId node = own(style, w, app);
    return std::pair(node, std::move(state));
  });
}

void Interactivity::prepaint(
    const window::GlobalElementId* id, element::Bounds bounds, window::Window& window, app::App& app,
    FunctionRef<void(const style::Style&, geometry::Point<float>, window::Window&, app::App&)> own) {
  window.with_element_state_if_id<State>(id, [&](GivenState given, window::Window& w) {
    std::optional<State> state = take_state(std::move(given));
    const style::Style style = compute_style();
    if (state) {
      if (state->pressed) active = state->pressed->borrow()->element;
      if ((hover_style || group_hover_style) && !state->hover) state->hover = std::make_shared<HoverCell>();
    }
    std::optional<style::TextStyleRefinement> text;
    if (!style.text.is_empty()) text = style.text;
    w.with_pushed_text_style(std::move(text), [&](window::Window& inner) {
      OverflowMaskScope mask(inner, style, bounds);
      const ClampedScroll scroll = clamp_scroll_offset(scroll_offset, content_size, bounds, style,
                                                       inner.current_rem_size(), inner.scale_factor);
      own(style, scroll.offset, inner, app);
    });
    return std::pair(0, std::move(state));
  });
}

void Interactivity::paint(const window::GlobalElementId* id, element::Bounds bounds, window::Window& window,
                          app::App& app, FunctionRef<void(const style::Style&, window::Window&, app::App&)> own) {
  window.with_element_state_if_id<State>(id, [&](GivenState given, window::Window& w) {
    std::optional<State> state = take_state(std::move(given));
    const style::Style style = compute_style();
    // Hidden: the state is kept, nothing of the element or its children paints.
    if (style.visibility == style::Visibility::Hidden) return std::pair(0, std::move(state));
    const std::optional<std::int64_t> tab_group_index = tab_group ? tab_index : std::nullopt;
    w.with_opacity_group(style.opacity, [&](window::Window& grouped) {
      // The box's decoration goes around the content, which paints under the
      // style's text style.
      style.paint_fragments(bounds, grouped, [&](window::Window& decorated) {
        paint_in_scopes(style, bounds, tab_group_index, decorated, [&](window::Window& inner) {
          if (focus_handle) inner.next_frame().tab_stops.insert(*focus_handle);
          if (key_context) inner.next_frame().dispatch_tree.set_key_context(*key_context);
          own(style, inner, app);
        });
      });
    });
    return std::pair(0, std::move(state));
  });
}

void Interactivity::paint_in_scopes(const style::Style& style, element::Bounds bounds,
                                    std::optional<std::int64_t> tab_group, window::Window& window,
                                    FunctionRef<void(window::Window&)> body) {
  OverflowMaskScope mask(window, style, bounds);
  TabGroupScope group(window, tab_group);
  body(window);
}

}  // namespace zeph::elements::div
