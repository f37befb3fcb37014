#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "quarn_store/utf8.hpp"

// Small ASCII text helpers of the download engine.
namespace quarn_installs {

inline bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Only A to Z change, whatever the locale: other bytes may be parts of UTF-8
// sequences.
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// The text without white space (any Unicode white space) at either end.
inline std::string trimmed(std::string_view text) { return std::string(quarn_store::trim_unicode_space(text)); }

// Every byte belongs to a valid UTF-8 sequence.
inline bool valid_utf8(std::string_view text) {
  return quarn_store::invalid_utf8_offset(text) == std::string_view::npos;
}

// Empty, or nothing but white space.
inline bool blank(std::string_view text) { return quarn_store::trim_unicode_space(text).empty(); }

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace quarn_installs
