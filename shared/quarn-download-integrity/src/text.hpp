#pragma once

#include <cstdint>
#include <string_view>

namespace quarn_download_integrity::detail {

// Length of the Unicode white-space character that starts (or ends) `text`,
// 0 when there is none; invalid UTF-8 is never white space.
inline std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  if ((b(0) >= 0x09 && b(0) <= 0x0d) || b(0) == 0x20) return 1;
  if (text.size() >= 2 && b(0) == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (text.size() >= 3) {
    const std::uint32_t c = (b(0) << 16) | (b(1) << 8) | b(2);
    if (c == 0xe19a80 || (c >= 0xe28080 && c <= 0xe2808a) || c == 0xe280a8 || c == 0xe280a9 || c == 0xe280af ||
        c == 0xe2819f || c == 0xe38080) {
      return 3;
    }
  }
  return 0;
}

inline std::size_t trailing_space(std::string_view text) {
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    const std::string_view tail = text.substr(text.size() - n);
    if (leading_space(tail) == n) return n;
  }
  return 0;
}

// Removes Unicode white space from both ends.
inline std::string_view trim(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

inline bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace quarn_download_integrity::detail
