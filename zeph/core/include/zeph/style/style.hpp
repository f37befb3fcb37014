#pragma once

// The style record an element describes its box with, in logical pixels and
// rems, and its refinement: the same fields each optional, laid over a style
// field by field (state styles and builder steps).

#include <cstdint>
#include <optional>
#include <vector>

#include "zeph/function_ref.hpp"

#include "zeph/geometry.hpp"
#include "zeph/scene/records.hpp"
#include "zeph/style/length.hpp"
#include "zeph/style/text_style.hpp"

namespace zeph::window {
class Window;
}

namespace zeph::style {

using geometry::Corners;
using geometry::Edges;
using geometry::Size;

enum class Display : std::uint8_t { Block, Flex, Grid, Inline, InlineFlex, None };
enum class Overflow : std::uint8_t { Visible, Clip, Hidden, Scroll };
enum class Position : std::uint8_t { Relative, Absolute };
enum class AlignItems : std::uint8_t { Start, End, FlexStart, FlexEnd, Center, Baseline, Stretch };
enum class AlignContent : std::uint8_t { Start, End, FlexStart, FlexEnd, Center, Stretch, SpaceBetween, SpaceEvenly, SpaceAround };
enum class FlexDirection : std::uint8_t { Row, Column, RowReverse, ColumnReverse };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap, WrapReverse };
// A hidden element keeps its place and its state but paints nothing.
enum class Visibility : std::uint8_t { Visible, Hidden };
// The numeric values are read by the window and the text system.
enum class Direction : std::uint8_t { Inherit = 0, Ltr = 1, Rtl = 2, Auto = 3 };
enum class UnicodeBidi : std::uint8_t { Normal = 0, Embed, Isolate, BidiOverride, IsolateOverride, Plaintext };

enum class GridTrackKind : std::uint8_t { Fill, ContentMin, ContentMax };
struct GridTemplate {
  std::uint16_t count = 0;
  GridTrackKind kind = GridTrackKind::Fill;
  friend bool operator==(const GridTemplate&, const GridTemplate&) = default;
};

struct GridPlacement {
  enum class Kind : std::uint8_t { Auto, Line, Span };
  Kind kind = Kind::Auto;
  std::int16_t line = 0;   // for Line
  std::uint16_t span = 0;  // for Span
  static constexpr GridPlacement automatic() { return {}; }
  static constexpr GridPlacement at_line(std::int16_t n) { return {Kind::Line, n, 0}; }
  static constexpr GridPlacement spanning(std::uint16_t n) { return {Kind::Span, 0, n}; }
  friend bool operator==(const GridPlacement&, const GridPlacement&) = default;
};

struct GridLocation {
  GridPlacement row_start;
  GridPlacement row_end;
  GridPlacement column_start;
  GridPlacement column_end;
  friend bool operator==(const GridLocation&, const GridLocation&) = default;
};

// A shadow cast by a box: outer ones are offset and grown by their spread,
// inset ones drawn inside the box and shrunk by it.
struct BoxShadow {
  scene::Background color;
  geometry::Point<float> offset;
  float blur_radius = 0;
  float spread_radius = 0;
  bool inset = false;
  friend bool operator==(const BoxShadow&, const BoxShadow&) = default;
};

// The dash pattern of a dashed border, in logical pixels.
struct BorderDash {
  float length = 2.0f;
  float gap = 1.0f;
  friend bool operator==(const BorderDash&, const BorderDash&) = default;
};

struct Style {
  Display display = Display::Block;
  Size<Overflow> overflow{Overflow::Visible, Overflow::Visible};  // width: x, height: y
  AbsoluteLength scrollbar_width = AbsoluteLength::pixels(0);
  Position position = Position::Relative;
  Edges<Length> inset = Edges<Length>::all(Length::automatic());
  Size<Length> size{Length::automatic(), Length::automatic()};
  Size<Length> min_size{Length::automatic(), Length::automatic()};
  Size<Length> max_size{Length::automatic(), Length::automatic()};
  std::optional<float> aspect_ratio;
  Edges<Length> margin = Edges<Length>::all(Length::pixels(0));
  Edges<DefiniteLength> padding = Edges<DefiniteLength>::all(DefiniteLength::pixels(0));
  Edges<AbsoluteLength> border_widths = Edges<AbsoluteLength>::all(AbsoluteLength::pixels(0));
  std::optional<AlignItems> align_items;
  std::optional<AlignItems> align_self;
  std::optional<AlignContent> align_content;
  std::optional<AlignContent> justify_content;
  Size<DefiniteLength> gap{DefiniteLength::pixels(0), DefiniteLength::pixels(0)};  // width: columns, height: rows
  FlexDirection flex_direction = FlexDirection::Row;
  FlexWrap flex_wrap = FlexWrap::NoWrap;
  Length flex_basis = Length::automatic();
  float flex_grow = 0;
  float flex_shrink = 1;
  std::optional<GridTemplate> grid_cols;
  std::optional<GridTemplate> grid_rows;
  std::optional<GridLocation> grid_location;
  std::uint8_t inline_box_align = 0;
  Direction direction = Direction::Inherit;
  std::optional<UnicodeBidi> unicode_bidi;

  Corners<AbsoluteLength> corner_radii{};
  // The border's paint: one colour or two colour stops; absent paints no border.
  std::optional<scene::Background> border_color;

  // ---- Painting (`paint`, `paint_box`, `paint_fragments`)
  std::optional<scene::Background> background;
  scene::BorderStyle border_style = scene::BorderStyle::Solid;
  BorderDash border_dash;
  // Absent is 0; painted clamped to 0..1.
  std::optional<float> corner_smoothing;
  std::vector<BoxShadow> box_shadows;
  // Drawn outside the box; absent colours fall back to the text colour.
  std::optional<scene::Background> outline_color;
  float outline_width = 0;
  // Drawn inside the box edge.
  std::optional<scene::Background> ring_color;
  float ring_width = 0;
  // Blur parameters (logical pixels) of what lies behind the box, and of the
  // box with its content.
  std::vector<float> backdrop_blur;
  std::vector<float> blur;
  // Everything the element paints is composited with this opacity (absent
  // is 1, clamped to 0..1).
  std::optional<float> opacity;
  // The text style the content paints under; its colour is the style's text
  // colour.
  TextStyleRefinement text;
  Visibility visibility = Visibility::Visible;

  // Paints the box at `bounds` and runs `content` (the element's children)
  // between the inset shadows and the border, under the style's text style.
  void paint(const geometry::Bounds<float>& bounds, window::Window& window,
             FunctionRef<void(window::Window&)> content) const;
  // The same without content: one fragment of a box.
  void paint_box(const geometry::Bounds<float>& bounds, window::Window& window) const;
  // What elements call: one box per fragment of the element being painted
  // and the content once, or `paint` when the element has no fragment list.
  void paint_fragments(const geometry::Bounds<float>& bounds, window::Window& window,
                       FunctionRef<void(window::Window&)> content) const;

  friend bool operator==(const Style&, const Style&) = default;
};

template <class T>
struct EdgesRefinement {
  std::optional<T> top;
  std::optional<T> right;
  std::optional<T> bottom;
  std::optional<T> left;
  friend bool operator==(const EdgesRefinement&, const EdgesRefinement&) = default;
};

template <class T>
struct SizeRefinement {
  std::optional<T> width;
  std::optional<T> height;
  friend bool operator==(const SizeRefinement&, const SizeRefinement&) = default;
};

template <class T>
struct CornersRefinement {
  std::optional<T> top_left;
  std::optional<T> top_right;
  std::optional<T> bottom_right;
  std::optional<T> bottom_left;
  friend bool operator==(const CornersRefinement&, const CornersRefinement&) = default;
};

// Every field of `Style`, each optional; grouped fields (edges, sizes,
// corners, the overflow pair) are optional per member, so setting one edge
// leaves the others as they were.
struct StyleRefinement {
  std::optional<Display> display;
  SizeRefinement<Overflow> overflow;
  std::optional<AbsoluteLength> scrollbar_width;
  std::optional<Position> position;
  EdgesRefinement<Length> inset;
  SizeRefinement<Length> size;
  SizeRefinement<Length> min_size;
  SizeRefinement<Length> max_size;
  std::optional<float> aspect_ratio;
  EdgesRefinement<Length> margin;
  EdgesRefinement<DefiniteLength> padding;
  EdgesRefinement<AbsoluteLength> border_widths;
  std::optional<AlignItems> align_items;
  std::optional<AlignItems> align_self;
  std::optional<AlignContent> align_content;
  std::optional<AlignContent> justify_content;
  SizeRefinement<DefiniteLength> gap;
  std::optional<FlexDirection> flex_direction;
  std::optional<FlexWrap> flex_wrap;
  std::optional<Length> flex_basis;
  std::optional<float> flex_grow;
  std::optional<float> flex_shrink;
  std::optional<GridTemplate> grid_cols;
  std::optional<GridTemplate> grid_rows;
  std::optional<GridLocation> grid_location;
  std::optional<std::uint8_t> inline_box_align;
  std::optional<Direction> direction;
  std::optional<UnicodeBidi> unicode_bidi;
  CornersRefinement<AbsoluteLength> corner_radii;
  std::optional<scene::Background> border_color;
  std::optional<scene::Background> background;
  std::optional<scene::BorderStyle> border_style;
  std::optional<BorderDash> border_dash;
  std::optional<float> corner_smoothing;
  std::optional<std::vector<BoxShadow>> box_shadows;
  std::optional<scene::Background> outline_color;
  std::optional<float> outline_width;
  std::optional<scene::Background> ring_color;
  std::optional<float> ring_width;
  std::optional<std::vector<float>> backdrop_blur;
  std::optional<std::vector<float>> blur;
  std::optional<float> opacity;
  TextStyleRefinement text;
  std::optional<Visibility> visibility;

  // Lays `later` over this refinement: its set fields win.
  StyleRefinement& refine(const StyleRefinement& later);
  friend bool operator==(const StyleRefinement&, const StyleRefinement&) = default;
};

// Lays the refinement over the style: every set field replaces the style's.
Style& refine(Style& style, const StyleRefinement& refinement);
Style refined(Style style, const StyleRefinement& refinement);

}  // namespace zeph::style
