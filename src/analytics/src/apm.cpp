#include "quarn_zeph/apm.hpp"

namespace quarn_zeph::apm {

void Span::finish(std::chrono::system_clock::time_point end) { end_ = end; }

std::optional<Span> start_span(std::string_view, std::string_view) {
  // No monitoring client is bound, so monitoring is off.
  return std::nullopt;
}

}  // namespace quarn_zeph::apm
