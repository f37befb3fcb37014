#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Hexadecimal digits for digests, random names, escapes and percent-encoding.
namespace foundation {

inline constexpr std::string_view kHexDigitsLower = "0123456789abcdef";
inline constexpr std::string_view kHexDigitsUpper = "0123456789ABCDEF";

// The value of a hex digit in either case, or -1.
[[nodiscard]] constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
[[nodiscard]] constexpr bool is_hex_digit(char c) noexcept {
  return hex_digit_value(c) >= 0;
}

// Appends the two digits of a byte.
void append_hex_lower(std::string& out, std::uint8_t byte);
void append_hex_upper(std::string& out, std::uint8_t byte);

// Two lower-case digits a byte.
[[nodiscard]] std::string hex_lower(std::span<const std::uint8_t> bytes);
// The bytes of an even number of hex digits in either case; none otherwise.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view hex);

}  // namespace foundation
