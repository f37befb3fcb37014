#pragma once

// Plain geometry values. Scene geometry is in device pixels, as 32-bit
// floats; the records are standard layout because the scene's GPU records
// embed them as they stand.

namespace zeph::geometry {

template <class T>
struct Point {
  T x{};
  T y{};
  friend bool operator==(const Point&, const Point&) = default;
};

template <class T>
struct Size {
  T width{};
  T height{};
  friend bool operator==(const Size&, const Size&) = default;
};

template <class T>
struct Bounds {
  Point<T> origin;
  Size<T> size;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

template <class T>
struct Edges {
  T top{};
  T right{};
  T bottom{};
  T left{};
  static constexpr Edges all(T v) { return {v, v, v, v}; }
  friend bool operator==(const Edges&, const Edges&) = default;
};

template <class T>
struct Corners {
  T top_left{};
  T top_right{};
  T bottom_right{};
  T bottom_left{};
  friend bool operator==(const Corners&, const Corners&) = default;
};

}  // namespace zeph::geometry
