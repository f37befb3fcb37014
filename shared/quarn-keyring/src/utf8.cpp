#include <cstdint>

#include "wipe.hpp"

namespace quarn_keyring::detail {

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  // Room for the worst case (every byte replaced by three), so the text is
  // never moved while it grows: a moved buffer would be released unwiped.
  std::string text;
  text.reserve(bytes.size() * 3);
  std::size_t i = 0;
  auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); };
  while (i < bytes.size()) {
    std::uint8_t lead = byte(i);
    if (lead < 0x80) {
      text += static_cast<char>(lead);
      ++i;
      continue;
    }
    // The length of the sequence and the range its second byte must lie in,
    // so that overlong forms, surrogates and values past U+10FFFF fail.
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      text += replacement;
      ++i;
      continue;
    }
    // Take the longest valid prefix; an invalid one becomes one replacement.
    std::size_t taken = 1;
    while (taken < length && i + taken < bytes.size()) {
      std::uint8_t next = byte(i + taken);
      std::uint8_t lo = taken == 1 ? low : 0x80;
      std::uint8_t hi = taken == 1 ? high : 0xBF;
      if (next < lo || next > hi) break;
      ++taken;
    }
    if (taken == length) {
      text.append(bytes.substr(i, length));
    } else {
      text += replacement;
    }
    i += taken;
  }
  return text;
}

}  // namespace quarn_keyring::detail
