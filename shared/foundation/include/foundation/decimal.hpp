#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Whole numbers written in decimal, as stored by other programs (database
// version texts, kernel ids printed by a child process).
namespace foundation {

// An optional "+" or "-", then one or more digits 0 to 9 and nothing else,
// within the signed 64-bit range (its smallest value included); nothing for
// any other text, white space included.
[[nodiscard]] std::optional<std::int64_t> parse_decimal_int64(std::string_view text);

}  // namespace foundation
