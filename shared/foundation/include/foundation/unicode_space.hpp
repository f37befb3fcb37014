#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// Unicode white space (the White_Space property: the ASCII space and tab to
// carriage return, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000) in UTF-8 text. Invalid UTF-8 is never white
// space, and neither are the zero-width space and the byte-order mark.
namespace foundation {

// Byte length of the white-space character that starts `text`, or 0.
[[nodiscard]] std::size_t leading_unicode_space(std::string_view text);
// Byte length of the white-space character that ends `text`, or 0.
[[nodiscard]] std::size_t trailing_unicode_space(std::string_view text);
// The text without white space at either end.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);
// The pieces between runs of white space; never an empty piece.
[[nodiscard]] std::vector<std::string_view> split_unicode_space(std::string_view text);

}  // namespace foundation
