#pragma once

// Lengths in logical pixels, rems and fractions of the containing block, as
// the style record and the text style hold them.

#include <cstdint>

namespace zeph::style {

struct AbsoluteLength {
  enum class Kind : std::uint8_t { Pixels, Rems };
  Kind kind = Kind::Pixels;
  float value = 0;
  static constexpr AbsoluteLength pixels(float v) { return {Kind::Pixels, v}; }
  static constexpr AbsoluteLength rems(float v) { return {Kind::Rems, v}; }
  // Logical pixels at the given rem size.
  constexpr float to_pixels(float rem_size) const { return kind == Kind::Pixels ? value : value * rem_size; }
  friend bool operator==(const AbsoluteLength&, const AbsoluteLength&) = default;
};

struct DefiniteLength {
  enum class Kind : std::uint8_t { Absolute, Fraction };
  Kind kind = Kind::Absolute;
  AbsoluteLength absolute;
  float fraction = 0;  // of the containing block; 0.5 is half
  static constexpr DefiniteLength pixels(float v) { return {Kind::Absolute, AbsoluteLength::pixels(v), 0}; }
  static constexpr DefiniteLength rems(float v) { return {Kind::Absolute, AbsoluteLength::rems(v), 0}; }
  static constexpr DefiniteLength of(float f) { return {Kind::Fraction, {}, f}; }
  friend bool operator==(const DefiniteLength&, const DefiniteLength&) = default;
};

struct Length {
  bool is_auto = false;
  DefiniteLength definite;
  static constexpr Length automatic() { return {true, {}}; }
  static constexpr Length pixels(float v) { return {false, DefiniteLength::pixels(v)}; }
  static constexpr Length rems(float v) { return {false, DefiniteLength::rems(v)}; }
  static constexpr Length of(float f) { return {false, DefiniteLength::of(f)}; }
  friend bool operator==(const Length&, const Length&) = default;
};

}  // namespace zeph::style
