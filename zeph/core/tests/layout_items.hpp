#pragma once

// Measured leaves of the layout tests and benchmarks: rows of inline-block
// items that wrap where the width runs out, as the oracle's pages hold them.
// Nothing here needs a test framework.

#include <algorithm>
#include <optional>
#include <vector>

#include "zeph/layout/engine/tree.hpp"

namespace zeph::layout::engine::testing {

inline Dimension px(float v) { return Dimension::length(v); }
inline Dimension pct(float v) { return Dimension::percent(v); }
inline LengthPercentage lp(float v) { return LengthPercentage::length(v); }

// A leaf whose content is a row of inline-block items of the given widths,
// `line_height` tall, wrapping where the width runs out.
struct Items : NodeContext {
  std::vector<float> widths;
  float line_height = 10;
};

inline Size<float> wrap_items(const Items& items, std::optional<float> known_width, AvailableSpace space) {
  float limit;
  if (known_width) {
    limit = *known_width;
  } else if (space.kind == AvailableSpace::Kind::Definite) {
    limit = space.value;
  } else if (space.kind == AvailableSpace::Kind::MinContent) {
    limit = 0;
  } else {
    limit = 1e30f;
  }
  float widest = 0, line = 0;
  int lines = items.widths.empty() ? 0 : 1;
  for (float w : items.widths) {
    if (line > 0 && line + w > limit) {
      ++lines;
      line = 0;
    }
    line += w;
    widest = std::max(widest, line);
  }
  return {known_width ? *known_width : widest, static_cast<float>(lines) * items.line_height};
}

// As the browser sizes the block holding the row: a known width, else its
// fit-content width (the max-content width, no wider than the offered space
// unless the min-content width is); the lines wrap inside that width.
inline Size<float> measure_items(Size<std::optional<float>> known, Size<AvailableSpace> space, NodeId,
                                 NodeContext* context, const Style&) {
  auto* items = dynamic_cast<Items*>(context);
  if (items == nullptr) return {0, 0};
  std::optional<float> width = known.width;
  if (!width && space.width.kind == AvailableSpace::Kind::Definite) {
    const float max_content = wrap_items(*items, std::nullopt, AvailableSpace::max_content()).width;
    const float min_content = wrap_items(*items, std::nullopt, AvailableSpace::min_content()).width;
    width = std::min(max_content, std::max(min_content, space.width.value));
  }
  Size<float> size = wrap_items(*items, width, space.width);
  if (known.height) size.height = *known.height;
  return size;
}

}  // namespace zeph::layout::engine::testing
