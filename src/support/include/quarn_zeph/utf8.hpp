#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn_zeph::text {

// Decodes bytes as UTF-8 and re-encodes them, replacing every invalid
// sequence by U+FFFD, so the result is always valid UTF-8.
std::string from_utf8_lossy(std::string_view bytes);

// The code points of valid UTF-8 text (run `from_utf8_lossy` first on bytes
// of unknown origin).
std::vector<char32_t> code_points(std::string_view utf8);
void append_utf8(std::string& out, char32_t code_point);

}  // namespace quarn_zeph::text
