#include "zeph/style/style.hpp"

namespace zeph::style {

namespace {

template <class T>
void take(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}
template <class T>
void take(T& into, const std::optional<T>& from) {
  if (from) into = *from;
}
template <class Into, class T>
void take_edges(Into& into, const EdgesRefinement<T>& from) {
  take(into.top, from.top);
  take(into.right, from.right);
  take(into.bottom, from.bottom);
  take(into.left, from.left);
}
template <class Into, class T>
void take_size(Into& into, const SizeRefinement<T>& from) {
  take(into.width, from.width);
  take(into.height, from.height);
}
template <class Into, class T>
void take_corners(Into& into, const CornersRefinement<T>& from) {
  take(into.top_left, from.top_left);
  take(into.top_right, from.top_right);
  take(into.bottom_right, from.bottom_right);
  take(into.bottom_left, from.bottom_left);
}

// One walk over the fields serves both directions: a style and a refinement
// take a refinement's set fields the same way.
template <class Into>
void lay_over(Into& into, const StyleRefinement& from) {
  take(into.display, from.display);
  take_size(into.overflow, from.overflow);
  take(into.scrollbar_width, from.scrollbar_width);
  take(into.position, from.position);
  take_edges(into.inset, from.inset);
  take_size(into.size, from.size);
  take_size(into.min_size, from.min_size);
  take_size(into.max_size, from.max_size);
  take(into.aspect_ratio, from.aspect_ratio);
  take_edges(into.margin, from.margin);
  take_edges(into.padding, from.padding);
  take_edges(into.border_widths, from.border_widths);
  take(into.align_items, from.align_items);
  take(into.align_self, from.align_self);
  take(into.align_content, from.align_content);
  take(into.justify_content, from.justify_content);
  take_size(into.gap, from.gap);
  take(into.flex_direction, from.flex_direction);
  take(into.flex_wrap, from.flex_wrap);
  take(into.flex_basis, from.flex_basis);
  take(into.flex_grow, from.flex_grow);
  take(into.flex_shrink, from.flex_shrink);
  take(into.grid_cols, from.grid_cols);
  take(into.grid_rows, from.grid_rows);
  take(into.grid_location, from.grid_location);
  take(into.inline_box_align, from.inline_box_align);
  take(into.direction, from.direction);
  take(into.unicode_bidi, from.unicode_bidi);
  take_corners(into.corner_radii, from.corner_radii);
  take(into.visibility, from.visibility);
  take(into.border_color, from.border_color);
  take(into.background, from.background);
  take(into.border_style, from.border_style);
  take(into.border_dash, from.border_dash);
  take(into.corner_smoothing, from.corner_smoothing);
  take(into.box_shadows, from.box_shadows);
  take(into.outline_color, from.outline_color);
  take(into.outline_width, from.outline_width);
  take(into.ring_color, from.ring_color);
  take(into.ring_width, from.ring_width);
  take(into.backdrop_blur, from.backdrop_blur);
  take(into.blur, from.blur);
  take(into.opacity, from.opacity);
  into.text.refine(from.text);
}

}  // namespace

StyleRefinement& StyleRefinement::refine(const StyleRefinement& later) {
  lay_over(*this, later);
  return *this;
}

Style& refine(Style& style, const StyleRefinement& refinement) {
  lay_over(style, refinement);
  return style;
}

Style refined(Style style, const StyleRefinement& refinement) {
  refine(style, refinement);
  return style;
}

}  // namespace zeph::style
