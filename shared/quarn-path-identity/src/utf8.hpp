#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn_path_identity::detail {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Code points of valid UTF-8 text (invalid sequences become U+FFFD).
std::vector<char32_t> decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t c);

}  // namespace quarn_path_identity::detail
