#pragma once

#include <cmath>

namespace zeph::layout {

// Rounds a value in device pixels to the nearest whole pixel with halves
// toward zero (2.5 gives 2, -2.5 gives -2, 2.51 gives 3), so that a box and
// its mirror image snap alike.
inline float snap_device_pixels(float device) { return std::copysign(std::ceil(std::fabs(device) - 0.5f), device) + 0.0f; }

}  // namespace zeph::layout
