#pragma once

#include "zeph/layout/engine/style.hpp"
#include "zeph/style/style.hpp"

namespace zeph::style {

// Translates an element style into the engine's style in device pixels:
// lengths are scaled (rems through `rem_size`) and snapped to whole device
// pixels, fractions become percentages unchanged, auto stays auto.
layout::engine::Style to_engine_style(const Style& style, float rem_size, float scale_factor);

}  // namespace zeph::style
