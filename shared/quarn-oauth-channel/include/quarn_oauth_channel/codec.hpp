#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_store/json.hpp"

// Encodings and answer readers shared by the browser sign-in and the
// sign-in channel. Pure functions; nothing here performs I/O.
namespace quarn_oauth_channel {

enum class FormStyle : std::uint8_t { Form, Uri };

enum class ChannelErrorKind : std::uint8_t {
  ChannelCreationFailed = 0,
  InvalidChannelResponse = 1,
  Unauthorized = 2,
  StateMismatch = 3,
  CodeTooLong = 4,
  TimedOut = 5,
  Cancelled = 6,
  Transport = 7,
  TokenExchangeFailed = 8,
  InvalidTokenResponse = 9,
};

struct ChannelError {
  ChannelErrorKind kind;
  std::string message;  // Transport only
  // The text the session shows for the kind.
  std::string text() const;
};

struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::string expires_in;  // the member's string, or its number's JSON text, or empty
};

struct UserRecord {
  std::string foreign_key;
  std::string name;
  std::string email;
  std::string primary_org;
  std::string created_at;
};

// The standard base64 (with + and /, padded) of the SHA-256 digest of the
// text: the compliance key of an identity, 44 characters.
[[nodiscard]] std::string compliance_key(std::string_view text);

namespace codec {

[[nodiscard]] std::array<std::uint8_t, 32> sha256(std::string_view bytes);

[[nodiscard]] std::string encode_component(std::string_view text, FormStyle style);
[[nodiscard]] std::string encode_form(const std::vector<std::pair<std::string, std::string>>& pairs, FormStyle style);
[[nodiscard]] std::string percent_encode(std::string_view text);
// Form style: "+" is a space, "%" and two hex digits a byte, other "%" stay;
// invalid UTF-8 becomes U+FFFD. Uri style: "+" is a space, then the escapes
// are decoded keeping those that spell no valid text.
[[nodiscard]] std::string decode_component(std::string_view text, FormStyle style);
// Decodes each run of "%XX" escapes where its bytes form whole UTF-8
// characters and leaves every other escape exactly as it stood, so the result
// never needs a replacement character.
[[nodiscard]] std::string decode_keeping_escapes(std::string_view text);

// The id of a newly created channel: the first string among "Id", "id" and
// "channelId" of a 2xx answer's object.
[[nodiscard]] std::expected<std::string, ChannelError> read_channel_id(std::uint16_t status, std::string_view body);
// The response text a polled channel document carries, when not blank.
[[nodiscard]] std::optional<std::string> read_channel_response(const quarn_store::Json& document);

[[nodiscard]] std::expected<TokenResponse, ChannelError> read_token_response(std::string_view body);
[[nodiscard]] std::optional<UserRecord> read_user_record(std::string_view body);
[[nodiscard]] std::string digest_text(std::string_view text);

}  // namespace codec
}  // namespace quarn_oauth_channel
