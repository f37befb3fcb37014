#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn_store::detail {

bool is_valid_utf8(std::string_view bytes);
// Offset of the first byte that does not start a valid sequence, or npos.
std::size_t invalid_utf8_offset(std::string_view bytes);
// The bytes with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace quarn_store::detail
