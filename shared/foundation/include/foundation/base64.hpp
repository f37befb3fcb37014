#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Base64 in the standard alphabet (+ and /) and the URL-safe one (- and _).
namespace foundation {

// Standard alphabet, padded with "=" to a multiple of four.
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string base64_encode(std::string_view text);
// URL-safe alphabet, without padding.
[[nodiscard]] std::string base64url_encode(std::span<const std::uint8_t> bytes);

// Strict: the standard alphabet only, not empty, a multiple of four long,
// "=" only as the last one or two characters. The unused low bits of the
// last symbol are not checked.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// Lenient, for tokens other programs write either way: either alphabet (even
// mixed), trailing "=" optional and ignored. None when another character
// appears or the length leaves a single symbol over.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64_decode_lenient(std::string_view text);

}  // namespace foundation
