#include "zeph/elements/div/div.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "foundation/panic.hpp"
#include "zeph/app.hpp"
#include "zeph/element/phased_element_impl.hpp"
#include "zeph/elements/div/inline.hpp"
#include "zeph/layout/layout_engine.hpp"
#include "zeph/total_order.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"

template class zeph::element::PhasedElement<zeph::elements::div::Div>;

namespace zeph::elements::div {

// Every builder step moves the div: its heavy parts are boxed so a move stays small.
static_assert(sizeof(Div) <= 512, "a div moves a few hundred bytes at most");

namespace {

using style::Display;

// Sets the window's inline-context flag for the scope and restores it.
class InlineContextScope {
 public:
  InlineContextScope(window::Window& window, bool value) : window_(window), outer_(window.inline_context) {
    window_.inline_context = value;
  }
  ~InlineContextScope() { window_.inline_context = outer_; }
  InlineContextScope(const InlineContextScope&) = delete;
  InlineContextScope& operator=(const InlineContextScope&) = delete;
  bool outer() const { return outer_; }

 private:
  window::Window& window_;
  bool outer_;
};

// Sets the window's container bounds for the scope; the previous value comes
// back also when the scope unwinds.
class ContainerBoundsScope {
 public:
  ContainerBoundsScope(window::Window& window, element::Bounds bounds)
      : window_(window), saved_(window.container_bounds) {
    window_.container_bounds = bounds;
  }
  ~ContainerBoundsScope() { window_.container_bounds = saved_; }
  ContainerBoundsScope(const ContainerBoundsScope&) = delete;
  ContainerBoundsScope& operator=(const ContainerBoundsScope&) = delete;

 private:
  window::Window& window_;
  std::optional<element::Bounds> saved_;
};

// The node of a div: its children request their layout first, with the
// inline-context flag set for a block or inline div. A block div, and an
// inline one outside an inline context, form an inline formatting context:
// their text and inline children flow into paragraphs. An inline div inside
// one is collected by the enclosing block, which finds its children through
// the inline item it registers.
element::LayoutId request_div_layout(const style::Style& style, Children& children, DivLayoutState& state,
                                     window::Window& window, app::App& app) {
  const bool opens_inline = style.display == Display::Block || style.display == Display::Inline;
  bool outer = false;
  {
    InlineContextScope scope(window, opens_inline);
    outer = scope.outer();
    state.child_layout_ids.clear();
    state.child_layout_ids.reserve(children.size());
    for (element::AnyElement& child : children) state.child_layout_ids.push_back(child.request_layout(window, app));
  }
  const std::span<const element::LayoutId> ids(state.child_layout_ids.data(), state.child_layout_ids.size());
  const bool forms_context = style.display == Display::Block || (style.display == Display::Inline && !outer);
  element::LayoutId node;
  if (forms_context) {
    auto [own, inline_state] = request_inline_layout(style, ids, window, app);
    node = own;
    state.inline_layout = std::make_shared<InlineLayoutState>(std::move(inline_state));
    // Directions resolve through the element children, which the engine's
    // children no longer are.
    window.layout_engine_ref().set_direction_sources(node, ids);
  } else {
    node = window.request_layout_node(style, ids, app);
  }
  if (style.display == Display::Inline) {
    InlineContainerItem item;
    for (element::LayoutId id : ids) item.children.push_back(id);
    (void)register_inline_item(window, node, std::move(item));
  }
  return node;
}

style::StyleRefinement refined_by(FunctionRef<style::StyleRefinement(style::StyleRefinement)> f) {
  return f(style::StyleRefinement{});
}

}  // namespace

Div div() { return Div{}; }

std::pair<element::LayoutId, DivLayoutState> Div::request_layout(const window::GlobalElementId* id,
                                                                 window::Window& window, app::App& app) {
  DivLayoutState state;
  std::optional<window::ImageCacheEntry> cache;
  if (extras && extras->image_cache) cache = extras->image_cache;
  const element::LayoutId node = window.with_pushed_image_cache(std::move(cache), [&](window::Window& w) {
    return interactivity.request_layout(id, w, app, [&](const style::Style& style, window::Window& inner, app::App& a) {
      std::optional<style::TextStyleRefinement> text;
      if (!style.text.is_empty()) text = style.text;
      return inner.with_pushed_text_style(std::move(text), [&](window::Window& styled) {
        return request_div_layout(style, children, state, styled, a);
      });
    });
  });
  return {node, std::move(state)};
}

void prepaint_children(Children& children, const ChildIndices* order, window::Window& window, app::App& app) {
  if (!order) {
    for (element::AnyElement& child : children) child.prepaint(window, app);
    return;
  }
  for (std::size_t index : *order) {
    if (index < children.size()) children[index].prepaint(window, app);
  }
}

void prepaint_contents(element::Bounds bounds, geometry::Point<float> scroll_offset, Children& children,
                       DivLayoutState& state, const DivExtras* extras, window::Window& window, app::App& app) {
  ContainerBoundsScope container(window, bounds);
  const bool whole = !state.laid_out_as_fragment;
  std::optional<ChildIndices> order;
  if (whole && extras && extras->child_order && *extras->child_order) order = (*extras->child_order)(window, app);
  state.prepainted = order;
  window.with_shifted_element_offset(scroll_offset, [&](window::Window& w) {
    prepaint_children(children, order ? &*order : nullptr, w, app);
  });
  if (extras && extras->children_bounds_listener && *extras->children_bounds_listener) {
    std::vector<geometry::Bounds<float>> bounds_list;
    if (whole) {
      bounds_list.reserve(state.child_layout_ids.size());
      window.collect_layout_bounds(
          std::span<const element::LayoutId>(state.child_layout_ids.data(), state.child_layout_ids.size()),
          bounds_list);
    }
    (*extras->children_bounds_listener)(std::move(bounds_list), window, app);
  }
}

Div::PrepaintState Div::prepaint(const window::GlobalElementId* id, element::Bounds bounds, DivLayoutState& state,
                                 window::Window& window, app::App& app) {
  state.laid_out_as_fragment = window.draw_context.fragments != nullptr;
  // The inline elements learn their places before anything of them is read.
  if (state.inline_layout && !state.laid_out_as_fragment) place_inline_elements(*state.inline_layout, bounds.origin, window);

  // The content size: from the smallest child origin to the largest far
  // corner, which starts at (0, 0).
  geometry::Size<float> content = bounds.size;
  if (!state.child_layout_ids.empty()) {
    constexpr float kLargest = std::numeric_limits<float>::max();
    geometry::Point<float> least{kLargest, kLargest};
    geometry::Point<float> most{0, 0};
    for (element::LayoutId child : state.child_layout_ids) {
      const geometry::Bounds<float> b = window.layout_bounds(child);
      least = {total_min(least.x, b.origin.x), total_min(least.y, b.origin.y)};
      most = {total_max(most.x, b.origin.x + b.size.width), total_max(most.y, b.origin.y + b.size.height)};
    }
    content = {most.x - least.x, most.y - least.y};
  }
  interactivity.content_size = content;

  std::vector<BoundsListener> listeners = std::move(interactivity.bounds_listeners);
  interactivity.bounds_listeners.clear();
  for (BoundsListener& listener : listeners) listener(bounds, content, window, app);
  listeners.clear();

  if (interactivity.focus_handle) {
    const window::FocusId focus = interactivity.focus_handle->id();
    if (window.focused == focus) window.next_frame().focus = focus;
    window.next_frame().dispatch_tree.set_focus_id(focus);
  }

  interactivity.prepaint(id, bounds, window, app,
                         [&](const style::Style& style, geometry::Point<float> scroll, window::Window& w, app::App& a) {
                           if (style.display == Display::None) return;
                           std::optional<window::ImageCacheEntry> cache;
                           if (extras && extras->image_cache) cache = extras->image_cache;
                           w.with_pushed_image_cache(std::move(cache), [&](window::Window& inner) {
                             prepaint_contents(bounds, scroll, children, state, extras.get(), inner, a);
                           });
                         });
  return {};
}

void Div::paint(const window::GlobalElementId* id, element::Bounds bounds, DivLayoutState& state, PrepaintState&,
                window::Window& window, app::App& app) {
  std::optional<window::ImageCacheEntry> cache;
  if (extras && extras->image_cache) cache = extras->image_cache;
  window.with_pushed_image_cache(std::move(cache), [&](window::Window& w) {
    interactivity.paint(id, bounds, w, app, [&](const style::Style& style, window::Window& inner, app::App& a) {
      if (style.display == Display::None) return;
      if (state.inline_layout) paint_paragraphs(*state.inline_layout, inner, a);
      for (std::size_t index = 0; index < children.size(); ++index) {
        if (state.prepainted &&
            std::find(state.prepainted->begin(), state.prepainted->end(), index) == state.prepainted->end()) {
          continue;
        }
        children[index].paint(inner, a);
      }
    });
  });
}

DivExtras& Div::extras_mut() {
  if (!extras) extras = std::make_unique<DivExtras>();
  return *extras;
}

Div Div::id(window::ElementId element_id) && {
  interactivity.element_id = std::move(element_id);
  return std::move(*this);
}

Div Div::key_context(std::string_view text) && {
  keymap::KeyContext context;
  keymap::KeyContext::parse(text, context);
  interactivity.key_context = std::move(context);
  return std::move(*this);
}

Div Div::key_context(keymap::KeyContext context) && {
  interactivity.key_context = std::move(context);
  return std::move(*this);
}

Div Div::track_focus(const window::FocusHandle& handle) && {
  interactivity.focus_handle = handle;
  interactivity.focusable = true;
  return std::move(*this);
}

Div Div::focusable() && {
  interactivity.focusable = true;
  return std::move(*this);
}

Div Div::tab_index(std::int64_t index) && {
  interactivity.focusable = true;
  interactivity.tab_stop = true;
  interactivity.tab_index = index;
  return std::move(*this);
}

Div Div::tab_stop(bool stop) && {
  interactivity.tab_stop = stop;
  return std::move(*this);
}

Div Div::tab_group() && {
  interactivity.tab_group = true;
  return std::move(*this);
}

Div Div::group(SharedString name) && {
  interactivity.group = std::move(name);
  return std::move(*this);
}

Div Div::style(const style::StyleRefinement& refinement) && {
  interactivity.base_style->refine(refinement);
  return std::move(*this);
}

Div Div::size(style::Length width, style::Length height) && {
  interactivity.base_style->size.width = width;
  interactivity.base_style->size.height = height;
  return std::move(*this);
}

Div Div::flex() && {
  interactivity.base_style->display = Display::Flex;
  return std::move(*this);
}

Div Div::flex_col() && {
  interactivity.base_style->display = Display::Flex;
  interactivity.base_style->flex_direction = style::FlexDirection::Column;
  return std::move(*this);
}

Div Div::grid() && {
  interactivity.base_style->display = Display::Grid;
  return std::move(*this);
}

Div Div::hidden() && {
  interactivity.base_style->display = Display::None;
  return std::move(*this);
}

Div Div::overflow_hidden() && {
  interactivity.base_style->overflow.width = style::Overflow::Hidden;
  interactivity.base_style->overflow.height = style::Overflow::Hidden;
  return std::move(*this);
}

Div Div::overflow_y_scroll() && {
  interactivity.base_style->overflow.height = style::Overflow::Scroll;
  return std::move(*this);
}

Div Div::overflow_x_scroll() && {
  interactivity.base_style->overflow.width = style::Overflow::Scroll;
  return std::move(*this);
}

Div Div::padding(style::DefiniteLength all) && {
  interactivity.base_style->padding = {all, all, all, all};
  return std::move(*this);
}

Div Div::border(style::AbsoluteLength all) && {
  interactivity.base_style->border_widths = {all, all, all, all};
  return std::move(*this);
}

Div Div::border_color(scene::Background fill) && {
  interactivity.base_style->border_color = fill;
  return std::move(*this);
}

Div Div::rounded(style::AbsoluteLength all) && {
  interactivity.base_style->corner_radii = {all, all, all, all};
  return std::move(*this);
}

Div Div::bg(scene::Background fill) && {
  interactivity.base_style->background = fill;
  return std::move(*this);
}

Div Div::opacity(float value) && {
  interactivity.base_style->opacity = value;
  return std::move(*this);
}

Div Div::shadow_lg() && {
  const scene::Background shade = scene::Background::solid_color({0, 0, 0, 0.1f});
  interactivity.base_style->box_shadows = std::vector<style::BoxShadow>{
      {shade, {0, 10}, 15, -3, false},
      {shade, {0, 4}, 6, -4, false},
  };
  return std::move(*this);
}

Div Div::hover(FunctionRef<style::StyleRefinement(style::StyleRefinement)> f) && {
  interactivity.hover_style = std::make_unique<style::StyleRefinement>(refined_by(f));
  return std::move(*this);
}

Div Div::active(FunctionRef<style::StyleRefinement(style::StyleRefinement)> f) && {
  interactivity.active_style = std::make_unique<style::StyleRefinement>(refined_by(f));
  return std::move(*this);
}

Div Div::focus(FunctionRef<style::StyleRefinement(style::StyleRefinement)> f) && {
  interactivity.focus_style = std::make_unique<style::StyleRefinement>(refined_by(f));
  return std::move(*this);
}

Div Div::in_focus(FunctionRef<style::StyleRefinement(style::StyleRefinement)> f) && {
  interactivity.in_focus_style = std::make_unique<style::StyleRefinement>(refined_by(f));
  return std::move(*this);
}

Div Div::focus_visible(FunctionRef<style::StyleRefinement(style::StyleRefinement)> f) && {
  interactivity.focus_visible_style = std::make_unique<style::StyleRefinement>(refined_by(f));
  return std::move(*this);
}

Div Div::group_hover(SharedString group, FunctionRef<style::StyleRefinement(style::StyleRefinement)> f) && {
  interactivity.group_hover_style = std::make_unique<GroupStyle>(
      GroupStyle{std::move(group), std::make_unique<style::StyleRefinement>(refined_by(f))});
  return std::move(*this);
}

Div Div::group_active(SharedString group, FunctionRef<style::StyleRefinement(style::StyleRefinement)> f) && {
  interactivity.group_active_style = std::make_unique<GroupStyle>(
      GroupStyle{std::move(group), std::make_unique<style::StyleRefinement>(refined_by(f))});
  return std::move(*this);
}

Div Div::on_bounds(BoundsListener listener) && {
  interactivity.bounds_listeners.push_back(std::move(listener));
  return std::move(*this);
}

Div Div::on_children_bounds(ChildrenBoundsListener listener) && {
  extras_mut().children_bounds_listener = std::move(listener);
  return std::move(*this);
}

Div Div::child_order(ChildOrder order) && {
  extras_mut().child_order = std::move(order);
  return std::move(*this);
}

Div Div::image_cache(window::ImageCacheEntry entry) && {
  extras_mut().image_cache = std::move(entry);
  return std::move(*this);
}

Div Div::children_from(std::vector<element::AnyElement> elements) && {
  children.reserve(children.size() + elements.size());
  for (element::AnyElement& element : elements) builder::attach_child(children, std::move(element));
  elements = {};
  return std::move(*this);
}

}  // namespace zeph::elements::div
