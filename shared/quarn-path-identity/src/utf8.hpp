#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn_path_identity::detail {

// Code points of valid UTF-8 text (invalid sequences become U+FFFD).
std::vector<char32_t> decode_utf8(std::string_view text);

}  // namespace quarn_path_identity::detail
