#pragma once

#include <cstddef>
#include <string_view>

namespace quarn_redact::detail {

// Decodes the character at `pos`; `length` is its byte length (1 for a byte
// that does not start a valid sequence, so scans always advance).
struct Decoded {
  char32_t code_point;
  std::size_t length;
};
Decoded decode_at(std::string_view text, std::size_t pos);

std::size_t count_characters(std::string_view text);

// An ASCII letter or digit, a Unicode alphabetic or numeric character, '-',
// '.' or '_'.
bool is_name_like(char32_t c);

}  // namespace quarn_redact::detail
