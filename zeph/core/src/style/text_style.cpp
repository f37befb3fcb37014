#include "zeph/style/text_style.hpp"

#include <cmath>

namespace zeph::style {

namespace {

// The hue reduced to one turn; a result that is not below a turn (rounding of
// a tiny negative hue) or is subnormal counts as 0.
float reduced_hue(float hue) {
  float reduced = std::fmod(hue, 1.0f);
  if (reduced < 0) reduced += 1.0f;
  if (!(reduced < 1.0f) || std::fpclassify(reduced) == FP_SUBNORMAL) return 0;
  return reduced;
}

template <class T, class Same>
bool same_optional(const std::optional<T>& a, const std::optional<T>& b, Same same) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same(*a, *b);
}

bool same_optional_color(const std::optional<Color>& a, const std::optional<Color>& b) {
  return same_optional(a, b, same_color);
}

template <class T>
bool same_list(const std::shared_ptr<const std::vector<T>>& a, const std::shared_ptr<const std::vector<T>>& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

bool same_absolute(const AbsoluteLength& a, const AbsoluteLength& b) { return a.kind == b.kind && a.value == b.value; }

bool same_definite(const DefiniteLength& a, const DefiniteLength& b) {
  if (a.kind != b.kind) return false;
  return a.kind == DefiniteLength::Kind::Fraction ? a.fraction == b.fraction : same_absolute(a.absolute, b.absolute);
}

}  // namespace

bool same_color(const Color& a, const Color& b) {
  return reduced_hue(a.h) == reduced_hue(b.h) && a.s == b.s && a.l == b.l && a.a == b.a;
}

bool TextStyle::eq(const TextStyle& a, const TextStyle& b) {
  return a.font_family == b.font_family && same_list(a.font_features, b.font_features) &&
         same_list(a.font_fallbacks, b.font_fallbacks) && same_absolute(a.font_size, b.font_size) &&
         same_definite(a.line_height, b.line_height) && a.font_weight == b.font_weight &&
         a.font_style == b.font_style && same_color(a.color, b.color) &&
         same_optional_color(a.background_color, b.background_color) &&
         same_optional(a.underline, b.underline,
                       [](const UnderlineStyle& x, const UnderlineStyle& y) {
                         return x.thickness == y.thickness && same_optional_color(x.color, y.color) && x.wavy == y.wavy;
                       }) &&
         same_optional(a.strikethrough, b.strikethrough,
                       [](const StrikethroughStyle& x, const StrikethroughStyle& y) {
                         return x.thickness == y.thickness && same_optional_color(x.color, y.color);
                       }) &&
         a.white_space == b.white_space &&
         same_optional(a.text_overflow, b.text_overflow,
                       [](const TextOverflow& x, const TextOverflow& y) {
                         return x.mode == y.mode && x.ellipsis == y.ellipsis;
                       }) &&
         a.text_align == b.text_align && a.line_clamp == b.line_clamp && a.text_transform == b.text_transform;
}

namespace {

template <class T>
void take(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}
template <class T>
void take(T& into, const std::optional<T>& from) {
  if (from) into = *from;
}

// One walk serves a text style and a refinement alike.
template <class Into>
void lay_text_over(Into& into, const TextStyleRefinement& from) {
  take(into.font_family, from.font_family);
  take(into.font_features, from.font_features);
  take(into.font_fallbacks, from.font_fallbacks);
  take(into.font_size, from.font_size);
  take(into.line_height, from.line_height);
  take(into.font_weight, from.font_weight);
  take(into.font_style, from.font_style);
  take(into.color, from.color);
  take(into.background_color, from.background_color);
  take(into.underline, from.underline);
  take(into.strikethrough, from.strikethrough);
  take(into.white_space, from.white_space);
  take(into.text_overflow, from.text_overflow);
  take(into.text_align, from.text_align);
  take(into.line_clamp, from.line_clamp);
  take(into.text_transform, from.text_transform);
}

}  // namespace

void TextStyleRefinement::refine(TextStyle& style) const { lay_text_over(style, *this); }

TextStyleRefinement& TextStyleRefinement::refine(const TextStyleRefinement& later) {
  lay_text_over(*this, later);
  return *this;
}

bool TextStyleRefinement::is_empty() const { return *this == TextStyleRefinement{}; }

}  // namespace zeph::style
