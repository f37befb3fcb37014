#pragma once

// The resolved text style of an element and its refinement. The window's
// current text style is the default one refined by every entry of its
// text-style stack, bottom to top; a refinement overrides only the fields it
// sets. Text styles are part of the key of a cached view's output, so their
// equality is exact: floats compare as floats (NaN equals nothing, 0 equals
// -0), shared lists by identity first and then by content.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "zeph/scene/records.hpp"
#include "zeph/shared_string.hpp"
#include "zeph/style/length.hpp"

namespace zeph::style {

using Color = scene::Hsla;

// Colours are equal when their hues are equal after reduction to one turn
// (a hue and the same hue plus a turn are one colour) and the other three
// components are equal.
bool same_color(const Color& a, const Color& b);

struct FontFeature {
  SharedString tag;
  std::uint32_t value = 0;
  friend bool operator==(const FontFeature&, const FontFeature&) = default;
};
using FontFeatures = std::shared_ptr<const std::vector<FontFeature>>;
using FontFallbacks = std::shared_ptr<const std::vector<SharedString>>;

enum class FontStyle : std::uint8_t { Normal, Italic, Oblique };
enum class WhiteSpace : std::uint8_t { Normal, NoWrap };
enum class TextTransform : std::uint8_t { None = 0, Uppercase = 1, Lowercase = 2, Capitalize = 3 };

struct UnderlineStyle {
  float thickness = 1;
  std::optional<Color> color;
  bool wavy = false;
  friend bool operator==(const UnderlineStyle&, const UnderlineStyle&) = default;
};
struct StrikethroughStyle {
  float thickness = 1;
  std::optional<Color> color;
  friend bool operator==(const StrikethroughStyle&, const StrikethroughStyle&) = default;
};
// How text that does not fit ends: the mode and the text shown in its place.
struct TextOverflow {
  std::uint64_t mode = 0;
  SharedString ellipsis;
  friend bool operator==(const TextOverflow&, const TextOverflow&) = default;
};

struct TextStyle {
  SharedString font_family = SharedString::from_static(".SystemUIFont");
  FontFeatures font_features = std::make_shared<const std::vector<FontFeature>>();
  FontFallbacks font_fallbacks;
  AbsoluteLength font_size = AbsoluteLength::rems(1);
  DefiniteLength line_height = DefiniteLength::of(1.618034f);
  float font_weight = 400;
  FontStyle font_style = FontStyle::Normal;
  Color color{0, 0, 0, 1};
  std::optional<Color> background_color;
  std::optional<UnderlineStyle> underline;
  std::optional<StrikethroughStyle> strikethrough;
  WhiteSpace white_space = WhiteSpace::Normal;
  std::optional<TextOverflow> text_overflow;
  std::uint8_t text_align = 0;
  std::optional<std::uint64_t> line_clamp;
  TextTransform text_transform = TextTransform::None;

  // Field by field in this order, stopping at the first difference.
  static bool eq(const TextStyle& a, const TextStyle& b);
  friend bool operator==(const TextStyle& a, const TextStyle& b) { return eq(a, b); }
};

struct TextStyleRefinement {
  std::optional<SharedString> font_family;
  std::optional<FontFeatures> font_features;
  std::optional<FontFallbacks> font_fallbacks;
  std::optional<AbsoluteLength> font_size;
  std::optional<DefiniteLength> line_height;
  std::optional<float> font_weight;
  std::optional<FontStyle> font_style;
  std::optional<Color> color;
  std::optional<Color> background_color;
  std::optional<UnderlineStyle> underline;
  std::optional<StrikethroughStyle> strikethrough;
  std::optional<WhiteSpace> white_space;
  std::optional<TextOverflow> text_overflow;
  std::optional<std::uint8_t> text_align;
  std::optional<std::uint64_t> line_clamp;
  std::optional<TextTransform> text_transform;

  void refine(TextStyle& style) const;
  // Lays `later` over this refinement: its set fields win.
  TextStyleRefinement& refine(const TextStyleRefinement& later);
  // Whether any field is set.
  bool is_empty() const;
  friend bool operator==(const TextStyleRefinement&, const TextStyleRefinement&) = default;
};

}  // namespace zeph::style
