#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 checks for texts read from files and the file system.
namespace quarn_store {

// Offset of the first byte that does not start a valid sequence, or npos.
std::size_t invalid_utf8_offset(std::string_view bytes);
// The bytes with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t c);

// Byte length of the Unicode white-space character that starts `text`, 0
// when there is none; invalid UTF-8 is never white space.
std::size_t leading_unicode_space(std::string_view text);
// The text without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace quarn_store
