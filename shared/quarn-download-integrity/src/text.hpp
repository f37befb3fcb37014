#pragma once

#include <cstdint>
#include <string_view>

namespace quarn_download_integrity::detail {

inline bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace quarn_download_integrity::detail
