#pragma once

// A caret between two bytes of a laid-out text, and the side it belongs to.

#include <cstdint>

namespace zeph::text {

// Whether the caret belongs to the text after its index (Downstream) or
// before it (Upstream): the side it is drawn on at a line break or a
// change of direction.
enum class CaretAffinity : std::uint8_t { Downstream = 0, Upstream = 1 };

struct CaretPosition {
  std::uint64_t index = 0;
  CaretAffinity affinity = CaretAffinity::Downstream;
  friend bool operator==(const CaretPosition&, const CaretPosition&) = default;
};

}  // namespace zeph::text
