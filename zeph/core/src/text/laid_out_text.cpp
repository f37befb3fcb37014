// What every laid-out text shares: the loose float equality of caret
// stops, the caller's line model, and the debug forms of its values.

#include "zeph/text/laid_out_text.hpp"

#include <cmath>
#include <limits>

namespace zeph::text {

bool approximately_equal(double a, double b) {
  const double largest = std::isnan(b) ? std::fabs(a) : std::max(std::fabs(a), std::fabs(b));
  return std::fabs(a - b) <= 4.0 * std::ldexp(1.0, -23) * (1.0 + largest);
}

std::uint64_t line_number_at(float y, float line_height) {
  if (std::signbit(y) || !(line_height > 0.0f)) return 0;
  const float lines = std::trunc(y / line_height);
  if (std::isnan(lines)) return 0;
  // 2^64 is exactly representable; anything at or above it saturates.
  if (lines >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(lines);
}

std::string debug_string(const CaretPosition& caret) {
  return "CaretPosition { index: " + std::to_string(caret.index) +
         ", affinity: " + (caret.affinity == CaretAffinity::Downstream ? "Downstream" : "Upstream") + " }";
}

std::string debug_string(const InlineVisualLine& line) {
  return "InlineVisualLine { origin: (" + std::to_string(line.origin.x) + ", " + std::to_string(line.origin.y) +
         "), size: (" + std::to_string(line.size.width) + ", " + std::to_string(line.size.height) +
         "), baseline: " + std::to_string(line.baseline) + " }";
}

}  // namespace zeph::text
