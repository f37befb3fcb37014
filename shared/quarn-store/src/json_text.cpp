#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "quarn_store/encoding.hpp"

namespace quarn_store {

void write_json_unicode_escape(std::string& out, char32_t character) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto unit = [&](std::uint32_t u) {
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(u >> shift) & 0xF]);
  };
  if (character <= 0xFFFF) {
    unit(character);
    return;
  }
  const std::uint32_t v = character - 0x10000;
  unit(0xD800 + (v >> 10));
  unit(0xDC00 + (v & 0x3FF));
}

void write_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    char32_t c = lead;
    std::size_t length = 1;
    if (lead >= 0x80) {
      // Decode one UTF-8 sequence; a broken byte stands for U+FFFD.
      length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (length == 1 || pos + length > text.size()) {
        c = 0xFFFD;
        length = 1;
      } else {
        c = lead & (0xFF >> (length + 1));
        for (std::size_t i = 1; i < length; ++i) {
          const auto next = static_cast<unsigned char>(text[pos + i]);
          if ((next & 0xC0) != 0x80) {
            c = 0xFFFD;
            length = 1;
            break;
          }
          c = (c << 6) | (next & 0x3F);
        }
      }
    }
    pos += length;
    switch (c) {
      case 8: out.append("\\b"); continue;
      case 9: out.append("\\t"); continue;
      case 10: out.append("\\n"); continue;
      case 12: out.append("\\f"); continue;
      case 13: out.append("\\r"); continue;
      case '\\': out.append("\\\\"); continue;
      case '"':
      case '&':
      case '\'':
      case '+':
      case '<':
      case '>':
      case '`': write_json_unicode_escape(out, c); continue;
      default: break;
    }
    if (c >= 0x20 && c <= 0x7E) {
      out.push_back(static_cast<char>(c));
    } else {
      write_json_unicode_escape(out, c);
    }
  }
  out.push_back('"');
}

std::string json_number_text(double x) {
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  if (!std::isfinite(x)) return std::isnan(x) ? "NaN" : (x > 0 ? "Infinity" : "-Infinity");
  char buffer[64];
  const auto scientific = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(scientific.ptr - buffer));
  const std::size_t e = text.find('e');
  const std::string_view mantissa = text.substr(0, e);
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  if (exponent >= -4 && exponent <= 16) {
    const auto fixed = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
    return std::string(buffer, fixed.ptr);
  }
  std::string out(mantissa);
  out.push_back('E');
  out.push_back(exponent >= 0 ? '+' : '-');
  const std::string digits = std::to_string(std::abs(exponent));
  if (digits.size() < 2) out.push_back('0');
  out.append(digits);
  return out;
}

}  // namespace quarn_store
