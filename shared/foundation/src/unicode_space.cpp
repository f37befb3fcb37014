#include "foundation/unicode_space.hpp"

#include <cstdint>

namespace foundation {
namespace {

// The longest white-space character is three bytes long.
constexpr std::size_t kLongest = 3;

// True when `text` is exactly one white-space character.
bool is_one_space(std::string_view text) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  switch (text.size()) {
    case 1: return (b(0) >= 0x09 && b(0) <= 0x0D) || b(0) == 0x20;
    case 2: return b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0);
    case 3: {
      const std::uint32_t c = (static_cast<std::uint32_t>(b(0)) << 16) | (static_cast<std::uint32_t>(b(1)) << 8) | b(2);
      return c == 0xE19A80 || (c >= 0xE28080 && c <= 0xE2808A) || c == 0xE280A8 || c == 0xE280A9 || c == 0xE280AF ||
             c == 0xE2819F || c == 0xE38080;
    }
    default: return false;
  }
}

}  // namespace

std::size_t leading_unicode_space(std::string_view text) {
  for (std::size_t n = 1; n <= kLongest && n <= text.size(); ++n) {
    if (is_one_space(text.substr(0, n))) return n;
  }
  return 0;
}

std::size_t trailing_unicode_space(std::string_view text) {
  for (std::size_t n = 1; n <= kLongest && n <= text.size(); ++n) {
    if (is_one_space(text.substr(text.size() - n))) return n;
  }
  return 0;
}

std::string_view trim_unicode_space(std::string_view text) {
  while (const std::size_t n = leading_unicode_space(text)) text.remove_prefix(n);
  while (const std::size_t n = trailing_unicode_space(text)) text.remove_suffix(n);
  return text;
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (const std::size_t n = leading_unicode_space(text.substr(pos))) {
      if (pos > start) pieces.push_back(text.substr(start, pos - start));
      pos += n;
      start = pos;
    } else {
      ++pos;
    }
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace foundation
