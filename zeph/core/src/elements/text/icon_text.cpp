// Text-anchored icons: the text child lays out in the element's node, the
// icon as a root of its own, placed in prepaint at whole logical pixels
// from the element's origin.

#include "zeph/elements/text/icon_text.hpp"

#include <cmath>

#include "zeph/app.hpp"
#include "zeph/element/phased_element_impl.hpp"
#include "zeph/style/style.hpp"

template class zeph::element::PhasedElement<zeph::elements::text::TrailingIconText>;
template class zeph::element::PhasedElement<zeph::elements::text::InlineIconText>;

namespace zeph::elements::text {

namespace {

using element::AvailableSpace;

element::LayoutId request_with_icon(element::AnyElement& text_child, element::AnyElement& icon_child,
                                    window::Window& window, app::App& app) {
  const element::LayoutId text_node = text_child.request_layout(window, app);
  (void)icon_child.request_layout(window, app);
  return window.request_layout_node(style::Style{}, std::span<const element::LayoutId>(&text_node, 1), app);
}

// Prepaints the icon with its offset from the element's origin rounded to
// whole logical pixels, halves away from zero.
void place_icon(element::AnyElement& icon, element::LayoutId node, geometry::Point<float> target,
                window::Window& window, app::App& app) {
  const geometry::Point<float> origin = window.layout_bounds(node).origin;
  const geometry::Point<float> offset{std::round(target.x - origin.x), std::round(target.y - origin.y)};
  icon.prepaint_as_root({origin.x + offset.x, origin.y + offset.y},
                        {AvailableSpace::max_content(), AvailableSpace::max_content()}, window, app);
}

}  // namespace

geometry::Point<float> trailing_icon_target(geometry::Point<float> caret, float line_height, float ascent,
                                            float descent, float icon_size) {
  const float baseline = caret.y + (line_height - ascent - descent) * 0.5f + ascent;
  return {caret.x + 0.2f * icon_size, baseline + 0.15f * icon_size - 0.9f * icon_size};
}

std::pair<element::LayoutId, IconTextLayoutState> TrailingIconText::request_layout(const window::GlobalElementId*,
                                                                                   window::Window& window,
                                                                                   app::App& app) {
  const element::LayoutId node = request_with_icon(text_child, icon_child, window, app);
  return {node, {node}};
}

TrailingIconText::PrepaintState TrailingIconText::prepaint(const window::GlobalElementId*, element::Bounds bounds,
                                                           IconTextLayoutState& state, window::Window& window,
                                                           app::App& app) {
  text_child.prepaint(window, app);
  geometry::Point<float> target = bounds.origin;
  if (const auto caret = layout.position_for_index(anchor)) {
    target = trailing_icon_target(*caret, layout.line_height(), layout.ascent(), layout.descent(), icon_size);
  }
  place_icon(icon_child, state.node, target, window, app);
  return {};
}

void TrailingIconText::paint(const window::GlobalElementId*, element::Bounds, IconTextLayoutState&, PrepaintState&,
                             window::Window& window, app::App& app) {
  text_child.paint(window, app);
  icon_child.paint(window, app);
}

std::pair<element::LayoutId, IconTextLayoutState> InlineIconText::request_layout(const window::GlobalElementId*,
                                                                                 window::Window& window,
                                                                                 app::App& app) {
  if (!text_child) {
    const element::LayoutId node = window.request_layout_node(style::Style{}, {}, app);
    return {node, {node}};
  }
  const element::LayoutId node = request_with_icon(*text_child, icon_child, window, app);
  return {node, {node}};
}

InlineIconText::PrepaintState InlineIconText::prepaint(const window::GlobalElementId*, element::Bounds bounds,
                                                       IconTextLayoutState& state, window::Window& window,
                                                       app::App& app) {
  if (!text_child) return {};
  text_child->prepaint(window, app);
  geometry::Point<float> target = bounds.origin;
  if (const auto caret = layout.position_for_index(anchor)) {
    target = {caret->x + (gap_width - icon_size) * 0.5f, caret->y + (layout.line_height() - icon_size) * 0.5f};
  }
  place_icon(icon_child, state.node, target, window, app);
  return {};
}

void InlineIconText::paint(const window::GlobalElementId*, element::Bounds, IconTextLayoutState&, PrepaintState&,
                           window::Window& window, app::App& app) {
  if (!text_child) return;
  text_child->paint(window, app);
  icon_child.paint(window, app);
}

TrailingIconText trailing_icon_text(TextElement text, element::AnyElement icon, float icon_size) {
  const TextLayout layout = text.layout;
  const std::uint64_t anchor = text.text.size();
  return TrailingIconText{element::AnyElement(std::move(text)), std::move(icon), layout, anchor, icon_size};
}

}  // namespace zeph::elements::text
