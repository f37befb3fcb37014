#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quarn_proc/text_forms.hpp"

namespace quarn_install_state::utf8 {

// The length of a valid UTF-8 sequence at the start of `text`, or 0 with
// `*invalid_length` set to the length of the maximal invalid subpart.
inline std::size_t valid_sequence(std::string_view text, std::size_t* invalid_length) {
  return quarn_proc::utf8_valid_sequence(text, invalid_length);
}

// Decodes bytes as UTF-8, each maximal invalid subpart becoming U+FFFD.
inline std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  quarn_proc::append_lossy_utf8(out, bytes);
  return out;
}

inline bool is_valid(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t bad = 0;
    const std::size_t good = valid_sequence(bytes, &bad);
    if (good == 0) return false;
    bytes.remove_prefix(good);
  }
  return true;
}

// Length of the Unicode white-space character at the start of valid UTF-8
// text, 0 when there is none.
inline std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  if ((b(0) >= 0x09 && b(0) <= 0x0d) || b(0) == 0x20) return 1;
  if (text.size() >= 2 && b(0) == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (text.size() >= 3) {
    const std::uint32_t c = (static_cast<std::uint32_t>(b(0)) << 16) | (static_cast<std::uint32_t>(b(1)) << 8) | b(2);
    if (c == 0xe19a80 || (c >= 0xe28080 && c <= 0xe2808a) || c == 0xe280a8 || c == 0xe280a9 || c == 0xe280af ||
        c == 0xe2819f || c == 0xe38080) {
      return 3;
    }
  }
  return 0;
}

inline std::size_t trailing_space(std::string_view text) {
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    if (leading_space(text.substr(text.size() - n)) == n) return n;
  }
  return 0;
}

// Removes Unicode white space from both ends of valid UTF-8 text.
inline std::string_view trim(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

// The longest prefix of valid UTF-8 text of at most `limit` bytes that ends
// on a character boundary.
inline std::string_view cut_at_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace quarn_install_state::utf8
