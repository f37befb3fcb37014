#pragma once

// The engine's own style: every property the element style translates to,
// each holding its CSS initial value, in device pixels. Boxes are always
// sized border-box; floats, `clear`, tables and writing modes do not exist
// here on purpose.

#include <cstdint>
#include <optional>

#include "zeph/geometry.hpp"

namespace zeph::layout::engine {

using geometry::Size;

// Edges in the engine's order: left, right, top, bottom.
template <class T>
struct Rect {
  T left{};
  T right{};
  T top{};
  T bottom{};
  friend bool operator==(const Rect&, const Rect&) = default;
};

using Point = geometry::Point<float>;

// A length or a percentage; percentages are fractions (0.5 is half).
struct LengthPercentage {
  enum class Kind : std::uint8_t { Length, Percent };
  Kind kind = Kind::Length;
  float value = 0;
  static constexpr LengthPercentage length(float v) { return {Kind::Length, v}; }
  static constexpr LengthPercentage percent(float v) { return {Kind::Percent, v}; }
  friend bool operator==(const LengthPercentage&, const LengthPercentage&) = default;
};

// A length, a percentage or auto (used for sizes, margins and insets).
struct Dimension {
  enum class Kind : std::uint8_t { Auto, Length, Percent };
  Kind kind = Kind::Auto;
  float value = 0;
  static constexpr Dimension automatic() { return {Kind::Auto, 0}; }
  static constexpr Dimension length(float v) { return {Kind::Length, v}; }
  static constexpr Dimension percent(float v) { return {Kind::Percent, v}; }
  constexpr bool is_auto() const { return kind == Kind::Auto; }
  friend bool operator==(const Dimension&, const Dimension&) = default;
};

enum class Display : std::uint8_t { Block, Flex, Grid, None };
enum class Position : std::uint8_t { Relative, Absolute };
enum class Overflow : std::uint8_t { Visible, Clip, Hidden, Scroll };
enum class Direction : std::uint8_t { Ltr, Rtl };
enum class AlignItems : std::uint8_t { Start, End, FlexStart, FlexEnd, Center, Baseline, Stretch };
enum class AlignContent : std::uint8_t { Start, End, FlexStart, FlexEnd, Center, Stretch, SpaceBetween, SpaceEvenly, SpaceAround };
enum class FlexDirection : std::uint8_t { Row, Column, RowReverse, ColumnReverse };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap, WrapReverse };

// One side of a track's minmax(): a fixed zero or min-content, and the other
// a flexible 1fr or max-content.
enum class TrackMin : std::uint8_t { Zero, MinContent };
enum class TrackMax : std::uint8_t { OneFraction, MaxContent };

// repeat(count, minmax(min, max)): the only template the element style can
// express. Absent means no explicit tracks.
struct TrackRepeat {
  std::uint16_t count = 0;
  TrackMin min = TrackMin::Zero;
  TrackMax max = TrackMax::OneFraction;
  friend bool operator==(const TrackRepeat&, const TrackRepeat&) = default;
};

struct GridPlacement {
  enum class Kind : std::uint8_t { Auto, Line, Span };
  Kind kind = Kind::Auto;
  std::int16_t value = 0;
  friend bool operator==(const GridPlacement&, const GridPlacement&) = default;
};

struct GridLine {
  GridPlacement start;
  GridPlacement end;
  friend bool operator==(const GridLine&, const GridLine&) = default;
};

struct Style {
  Display display = Display::Block;
  Position position = Position::Relative;
  Direction direction = Direction::Ltr;
  Overflow overflow_x = Overflow::Visible;
  Overflow overflow_y = Overflow::Visible;
  float scrollbar_width = 0;

  Rect<Dimension> inset{Dimension::automatic(), Dimension::automatic(), Dimension::automatic(),
                        Dimension::automatic()};
  Size<Dimension> size{Dimension::automatic(), Dimension::automatic()};
  Size<Dimension> min_size{Dimension::automatic(), Dimension::automatic()};
  Size<Dimension> max_size{Dimension::automatic(), Dimension::automatic()};
  std::optional<float> aspect_ratio;

  Rect<Dimension> margin{Dimension::length(0), Dimension::length(0), Dimension::length(0), Dimension::length(0)};
  Rect<LengthPercentage> padding{};
  Rect<LengthPercentage> border{};

  std::optional<AlignItems> align_items;
  std::optional<AlignItems> align_self;
  std::optional<AlignItems> justify_items;
  std::optional<AlignItems> justify_self;
  std::optional<AlignContent> align_content;
  std::optional<AlignContent> justify_content;
  Size<LengthPercentage> gap{};  // width: column gap, height: row gap

  FlexDirection flex_direction = FlexDirection::Row;
  FlexWrap flex_wrap = FlexWrap::NoWrap;
  Dimension flex_basis = Dimension::automatic();
  float flex_grow = 0;
  float flex_shrink = 1;

  std::optional<TrackRepeat> grid_template_columns;
  std::optional<TrackRepeat> grid_template_rows;
  GridLine grid_row;
  GridLine grid_column;

  friend bool operator==(const Style&, const Style&) = default;
};

// Space offered to a box along one axis.
struct AvailableSpace {
  enum class Kind : std::uint8_t { Definite, MinContent, MaxContent };
  Kind kind = Kind::MaxContent;
  float value = 0;
  static constexpr AvailableSpace definite(float v) { return {Kind::Definite, v}; }
  static constexpr AvailableSpace min_content() { return {Kind::MinContent, 0}; }
  static constexpr AvailableSpace max_content() { return {Kind::MaxContent, 0}; }
  constexpr bool is_definite() const { return kind == Kind::Definite; }
  friend bool operator==(const AvailableSpace&, const AvailableSpace&) = default;
};

}  // namespace zeph::layout::engine
