#pragma once

// Float comparisons under the IEEE 754 total order: every value has one
// place (-0 below +0, NaNs beyond the infinities by sign), two values are
// equal only when their bits are, and nothing is unordered. Geometry that
// must never disagree with itself (draw-order trees, sorted keys) compares
// through these.

#include <compare>

namespace zeph {

inline std::strong_ordering total_order(float a, float b) { return std::strong_order(a, b); }
inline bool total_less(float a, float b) { return std::strong_order(a, b) < 0; }
inline bool total_greater(float a, float b) { return std::strong_order(a, b) > 0; }
inline float total_min(float a, float b) { return std::strong_order(b, a) < 0 ? b : a; }
inline float total_max(float a, float b) { return std::strong_order(b, a) > 0 ? b : a; }

}  // namespace zeph
