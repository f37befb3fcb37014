#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn_projects::detail {

// The bytes as text, every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_utf8(std::string_view bytes);
// Offset of the first invalid byte, or npos.
std::size_t invalid_utf8_at(std::string_view bytes);
// Unicode white space (and U+FEFF) trimmed from both ends.
std::string_view trim_unicode(std::string_view text);
// Cut at every "\n"; a "\r" before it is dropped when `drop_cr`.
std::vector<std::string_view> split_lines(std::string_view text, bool drop_cr);

}  // namespace quarn_projects::detail
