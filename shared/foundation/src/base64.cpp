#include "foundation/base64.hpp"

namespace foundation {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t count = bytes.size() - i < 3 ? bytes.size() - i : 3;
    std::uint32_t chunk = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (count > 1) chunk |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (count > 2) chunk |= bytes[i + 2];
    for (std::size_t k = 0; k <= count; ++k) out += alphabet[(chunk >> (18 - 6 * k)) & 0x3F];
    if (pad) out.append(3 - count, '=');
  }
  return out;
}

// The value of a symbol of either alphabet, or -1.
int symbol_value(char c, bool url_safe_too, bool standard_too) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if ((c == '+' && standard_too) || (c == '-' && url_safe_too)) return 62;
  if ((c == '/' && standard_too) || (c == '_' && url_safe_too)) return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kStandard, true);
}

std::string base64_encode(std::string_view text) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kUrlSafe, false);
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t group = 0; group < text.size(); group += 4) {
    const bool last = group + 4 == text.size();
    int values[4];
    int pads = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[group + i];
      if (c == '=') {
        // Padding only at the end of the last group, once or twice.
        if (!last || i < 2) return std::nullopt;
        ++pads;
        values[i] = 0;
        continue;
      }
      if (pads > 0) return std::nullopt;
      values[i] = symbol_value(c, false, true);
      if (values[i] < 0) return std::nullopt;
    }
    const std::uint32_t bits = (static_cast<std::uint32_t>(values[0]) << 18) |
                               (static_cast<std::uint32_t>(values[1]) << 12) |
                               (static_cast<std::uint32_t>(values[2]) << 6) | static_cast<std::uint32_t>(values[3]);
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (pads < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (pads < 1) out.push_back(static_cast<std::uint8_t>(bits));
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode_lenient(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = symbol_value(c, true, true);
    if (value < 0) return std::nullopt;
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
    }
  }
  // Spare low bits of the last symbol are accepted whatever they hold.
  return out;
}

}  // namespace foundation
