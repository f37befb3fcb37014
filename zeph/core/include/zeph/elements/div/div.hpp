#pragma once

// The div: a box of a style holding child elements, the element nearly every
// page and widget is built of. Its interaction core keeps focus, scrolling
// and state styles; its own work is its children's layout, prepaint and paint
// inside the scopes its style asks for (overflow mask, scroll offset,
// opacity group, tab group, image cache).
//
// A div is built by chained steps, each taking it by value and handing it
// back:
//     div().id("row").flex().child(label).child(icon)

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "zeph/element.hpp"
#include "zeph/elements/builder.hpp"
#include "zeph/elements/div/interactivity.hpp"
#include "zeph/window/draw_context.hpp"
#include "zeph_scheduler/small_vec.hpp"

namespace zeph::elements::div {

struct InlineLayoutState;

using Children = SmallVec<element::AnyElement, 2>;
using ChildIndices = SmallVec<std::size_t, 8>;
// Which children prepaint, in which order; indices past the list are skipped.
using ChildOrder = std::function<ChildIndices(window::Window&, app::App&)>;
// Called after the children prepainted with their window bounds, in order.
using ChildrenBoundsListener =
    std::function<void(std::vector<geometry::Bounds<float>>, window::Window&, app::App&)>;

struct DivLayoutState {
  SmallVec<element::LayoutId, 2> child_layout_ids;
  // Set when the div is itself prepainted as a fragment of an enclosing paragraph.
  bool laid_out_as_fragment = false;
  // The children a child order let prepaint; none: every child. Only those paint.
  std::optional<ChildIndices> prepainted;
  // The paragraphs and inline elements of a div that forms an inline
  // formatting context.
  std::shared_ptr<InlineLayoutState> inline_layout;
};

// The parts most divs go without, boxed so a step moves a few words for them.
struct DivExtras {
  std::optional<ChildrenBoundsListener> children_bounds_listener;
  std::optional<ChildOrder> child_order;
  std::optional<window::ImageCacheEntry> image_cache;
};

class Div {
 public:
  using RequestLayoutState = DivLayoutState;
  using PrepaintState = std::monostate;

  Interactivity interactivity;
  Children children;
  std::unique_ptr<DivExtras> extras;

  Div() = default;
  Div(Div&&) noexcept = default;
  Div& operator=(Div&&) noexcept = default;

  std::optional<window::ElementId> id() const { return interactivity.element_id; }
  std::pair<element::LayoutId, RequestLayoutState> request_layout(const window::GlobalElementId* id,
                                                                  window::Window& window, app::App& app);
  PrepaintState prepaint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
                         window::Window& window, app::App& app);
  void paint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
             PrepaintState& prepaint_state, window::Window& window, app::App& app);

  // ---- Identity, focus and key context
  Div id(window::ElementId element_id) &&;
  // The text's entries; an empty or blank text gives an empty context that
  // still replaces the one set before.
  Div key_context(std::string_view text) &&;
  Div key_context(keymap::KeyContext context) &&;
  Div track_focus(const window::FocusHandle& handle) &&;
  Div focusable() &&;
  Div tab_index(std::int64_t index) &&;
  Div tab_stop(bool stop) &&;
  Div tab_group() &&;
  Div group(SharedString name) &&;

  // ---- Style
  // Lays `refinement` over the base style.
  Div style(const style::StyleRefinement& refinement) &&;
  Div size(style::Length width, style::Length height) &&;
  Div flex() &&;
  Div flex_col() &&;
  Div grid() &&;
  Div hidden() &&;
  Div overflow_hidden() &&;
  Div overflow_y_scroll() &&;
  Div overflow_x_scroll() &&;
  Div padding(style::DefiniteLength all) &&;
  Div border(style::AbsoluteLength all) &&;
  Div border_color(scene::Background fill) &&;
  Div rounded(style::AbsoluteLength all) &&;
  Div bg(scene::Background fill) &&;
  Div opacity(float value) &&;
  // Two soft shadows below the box, replacing any set before.
  Div shadow_lg() &&;
  // State styles: `f` refines an empty refinement; a second call replaces the first.
  Div hover(FunctionRef<style::StyleRefinement(style::StyleRefinement)> f) &&;
  Div active(FunctionRef<style::StyleRefinement(style::StyleRefinement)> f) &&;
  Div focus(FunctionRef<style::StyleRefinement(style::StyleRefinement)> f) &&;
  Div in_focus(FunctionRef<style::StyleRefinement(style::StyleRefinement)> f) &&;
  Div focus_visible(FunctionRef<style::StyleRefinement(style::StyleRefinement)> f) &&;
  Div group_hover(SharedString group, FunctionRef<style::StyleRefinement(style::StyleRefinement)> f) &&;
  Div group_active(SharedString group, FunctionRef<style::StyleRefinement(style::StyleRefinement)> f) &&;

  // ---- Listeners and child walks
  Div on_bounds(BoundsListener listener) &&;
  Div on_children_bounds(ChildrenBoundsListener listener) &&;
  Div child_order(ChildOrder order) &&;
  Div image_cache(window::ImageCacheEntry entry) &&;

  // ---- Children
  template <builder::IntoElement C>
  Div child(C&& value) && {
    builder::attach_child(children, std::forward<C>(value));
    return std::move(*this);
  }
  // Appends ready elements in order.
  Div children_from(std::vector<element::AnyElement> elements) &&;
  // Appends what the range yields, in order.
  template <class Range>
  Div children_of(Range&& range) && {
    for (auto&& value : range) builder::attach_child(children, std::forward<decltype(value)>(value));
    return std::move(*this);
  }

 private:
  DivExtras& extras_mut();
};

// A div with an id: what stateful steps ask for.
Div div();

// The walk of the div's children inside its content mask: the order the
// child-order function gives (indices past the list skipped), else every
// child in turn.
void prepaint_children(Children& children, const ChildIndices* order, window::Window& window, app::App& app);

// Runs `body` with the window's container bounds set to `bounds`, and the
// element offset moved by `scroll_offset`; the previous bounds come back
// afterwards, also when the body unwinds.
void prepaint_contents(element::Bounds bounds, geometry::Point<float> scroll_offset, Children& children,
                       DivLayoutState& state, const DivExtras* extras, window::Window& window, app::App& app);

}  // namespace zeph::elements::div

extern template class zeph::element::PhasedElement<zeph::elements::div::Div>;
