#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// UTF-8 for text read from files, the environment, child processes and the
// network. A valid sequence is the shortest form of a scalar value: no
// surrogates, nothing above U+10FFFF, no overlong forms.
//
// Invalid input is replaced by U+FFFD in one of two ways, kept apart because
// their results differ and each has callers that depend on its count:
// - per byte: every byte that does not start a valid sequence becomes one
//   U+FFFD ("\xE2\x82" gives two);
// - per subpart: each maximal subpart of an invalid sequence (the longest
//   start of one that could still have been valid, or else one byte) becomes
//   one U+FFFD ("\xE2\x82" gives one).
namespace foundation {

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// The length of the valid sequence at the start of `text` (not empty), or 0
// with `*invalid_length` set to the length of the maximal invalid subpart.
[[nodiscard]] std::size_t valid_utf8_sequence(std::string_view text, std::size_t* invalid_length);

// Offset of the first byte that does not start a valid sequence, or npos.
[[nodiscard]] std::size_t invalid_utf8_offset(std::string_view bytes);
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The bytes as text, each byte that does not start a valid sequence replaced.
[[nodiscard]] std::string lossy_utf8_per_byte(std::string_view bytes);
// The bytes as text, each maximal invalid subpart replaced once.
[[nodiscard]] std::string lossy_utf8_per_subpart(std::string_view bytes);
// The same, appended; grows `out` only when its capacity runs short, so a
// caller holding a secret can reserve the worst case (three bytes a byte)
// and know the buffer never moves.
void append_lossy_utf8_per_subpart(std::string& out, std::string_view bytes);
// The same as a new text whose buffer is reserved for the worst case before
// the first byte is written, so it never moves: for secrets, where a moved
// buffer would be released with a copy of the secret still in it.
[[nodiscard]] std::string lossy_utf8_per_subpart_unmoved(std::string_view bytes);

// The character at `pos` (< text.size()); U+FFFD of length 1 where no valid
// sequence starts, so that a scan always moves on.
struct Utf8Char {
  char32_t code_point;
  std::size_t length;
};
[[nodiscard]] Utf8Char decode_utf8_at(std::string_view text, std::size_t pos);

// The code points of the text, invalid input replaced per byte or per subpart.
[[nodiscard]] std::vector<char32_t> code_points_per_byte(std::string_view text);
[[nodiscard]] std::vector<char32_t> code_points_per_subpart(std::string_view text);

// The longest start of valid text of at most `limit` bytes that ends on a
// character boundary (the text itself when it is short enough).
[[nodiscard]] std::string_view utf8_prefix_within(std::string_view text, std::size_t limit);

}  // namespace foundation
