#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "foundation/utf8.hpp"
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
    // A byte that starts no valid sequence (an overlong form, a surrogate, a
    // value past U+10FFFF, a cut-short sequence) is written as \uFFFD, one
    // per byte, so invalid input can never turn into a quote or a character
    // it does not hold.
    const auto [c, length] = foundation::decode_utf8_at(text, pos);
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
