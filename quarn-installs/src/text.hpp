#pragma once

#include <string>
#include <string_view>

#include "quarn_base/unicode_space.hpp"

// Small text helpers of the download engine.
namespace quarn_installs {

// The text without white space (any Unicode white space) at either end.
inline std::string trimmed(std::string_view text) {
  return std::string(quarn_base::trim_unicode_space(text));
}

// Empty, or nothing but white space.
inline bool blank(std::string_view text) {
  return quarn_base::trim_unicode_space(text).empty();
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace quarn_installs
