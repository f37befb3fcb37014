#include "foundation/debug_text.hpp"

#include <cstdint>

#include "foundation/hex.hpp"
#include "foundation/utf8.hpp"

namespace foundation {

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    std::size_t bad = 0;
    const std::size_t good = valid_utf8_sequence(text, &bad);
    if (good == 0) {
      for (std::size_t i = 0; i < bad; ++i) {
        out += "\\x";
        append_hex_upper(out, static_cast<std::uint8_t>(text[i]));
      }
      text.remove_prefix(bad);
      continue;
    }
    if (good > 1) {
      out.append(text.substr(0, good));
      text.remove_prefix(good);
      continue;
    }
    const char c = text.front();
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (const auto byte = static_cast<std::uint8_t>(c); byte < 0x20 || byte == 0x7f) {
          // No leading zero: \u{7}, \u{1b}.
          out += "\\u{";
          if (byte >= 16) out += kHexDigitsLower[byte >> 4];
          out += kHexDigitsLower[byte & 15];
          out += "}";
        } else {
          out += c;
        }
    }
    text.remove_prefix(1);
  }
  return out + "\"";
}

}  // namespace foundation
