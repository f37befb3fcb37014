#include "foundation/hex.hpp"

namespace foundation {

void append_hex_lower(std::string& out, std::uint8_t byte) {
  out += kHexDigitsLower[byte >> 4];
  out += kHexDigitsLower[byte & 0x0F];
}

void append_hex_upper(std::string& out, std::uint8_t byte) {
  out += kHexDigitsUpper[byte >> 4];
  out += kHexDigitsUpper[byte & 0x0F];
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) append_hex_lower(out, byte);
  return out;
}

std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit_value(hex[i]);
    const int low = hex_digit_value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

}  // namespace foundation
