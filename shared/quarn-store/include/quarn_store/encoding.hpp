#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_store/error.hpp"

// Small text utilities shared by many components. None touches a document.
namespace quarn_store {

// Exactly `count` bytes from "/dev/urandom" (the device is opened even for
// 0). Errors: "failed to open /dev/urandom", "failed to read /dev/urandom".
[[nodiscard]] std::expected<std::vector<std::uint8_t>, StoreError> random_bytes(std::size_t count);

// HOME as text (invalid UTF-8 replaced by U+FFFD); none when unset or empty.
[[nodiscard]] std::optional<std::string> home_dir();

// True when the text, as one URL path segment, means "." or "..".
[[nodiscard]] bool is_dot_segment(std::string_view segment);

// Percent-encodes everything but A-Z a-z 0-9 and ! ' ( ) * - . _ ~.
[[nodiscard]] std::string encode_uri_component(std::string_view text);

// Appends a JSON string literal that holds only printable ASCII (safe to
// embed in HTML or script text).
void write_json_string(std::string& out, std::string_view text);
// Appends the \uXXXX escape (a surrogate pair above U+FFFF) of one character.
void write_json_unicode_escape(std::string& out, char32_t character);
// JSON text of a finite number: plain decimal for exponents -4 to 16, else
// "<mantissa>E<sign><two or more digits>".
[[nodiscard]] std::string json_number_text(double x);

}  // namespace quarn_store
