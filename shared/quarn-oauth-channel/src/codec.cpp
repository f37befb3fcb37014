#include "quarn_oauth_channel/codec.hpp"

#include <openssl/sha.h>

#include <algorithm>

#include "foundation/ascii.hpp"
#include "foundation/base64.hpp"
#include "foundation/hex.hpp"
#include "foundation/utf8.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_oauth_channel {

namespace {

bool is_blank(std::string_view text) {
  return foundation::trim_ascii_space(text).empty();
}

}  // namespace

std::string ChannelError::text() const {
  switch (kind) {
    case ChannelErrorKind::ChannelCreationFailed: return "failed to create the sign-in channel";
    case ChannelErrorKind::InvalidChannelResponse: return "the sign-in channel response was invalid";
    case ChannelErrorKind::Unauthorized: return "the sign-in was not authorized";
    case ChannelErrorKind::StateMismatch: return "the sign-in callback does not match this sign-in attempt";
    case ChannelErrorKind::CodeTooLong: return "the authorization code in the sign-in callback is too long";
    case ChannelErrorKind::TimedOut: return "timed out waiting for the browser sign-in";
    case ChannelErrorKind::Cancelled: return "the sign-in was cancelled";
    case ChannelErrorKind::Transport: return message;
    case ChannelErrorKind::TokenExchangeFailed: return "the sign-in token exchange failed";
    case ChannelErrorKind::InvalidTokenResponse: return "failed to create auth tokens";
  }
  return message;
}

std::string compliance_key(std::string_view text) { return codec::digest_text(text); }

namespace codec {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

std::string digest_text(std::string_view text) {
  return foundation::base64_encode(sha256(text));
}

std::string percent_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (foundation::is_ascii_alnum(static_cast<char>(c)))
      out += static_cast<char>(c);
    else if (c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
    else {
      out += '%';
      foundation::append_hex_upper(out, c);
    }
  }
  return out;
}

std::string encode_component(std::string_view text, FormStyle style) {
  if (style == FormStyle::Uri) {
    std::string encoded = percent_encode(text);
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      if (encoded.compare(i, 3, "%20") == 0) {
        out += '+';
        i += 2;
      } else {
        out += encoded[i];
      }
    }
    return out;
  }
  std::string out;
  for (unsigned char c : text) {
    bool keep = foundation::is_ascii_alnum(static_cast<char>(c)) || c == '*' || c == '-' || c == '.' || c == '_';
    if (keep) out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else {
      out += '%';
      foundation::append_hex_upper(out, c);
    }
  }
  return out;
}

std::string encode_form(const std::vector<std::pair<std::string, std::string>>& pairs, FormStyle style) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += '&';
    out += encode_component(pairs[i].first, style);
    out += '=';
    out += encode_component(pairs[i].second, style);
  }
  return out;
}

std::string decode_component(std::string_view text, FormStyle /*style*/) {
  // Every sign-in flow of the program uses the form style.
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && foundation::hex_digit_value(text[i + 1]) >= 0 &&
               foundation::hex_digit_value(text[i + 2]) >= 0) {
      bytes +=
          static_cast<char>(foundation::hex_digit_value(text[i + 1]) * 16 + foundation::hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return foundation::lossy_utf8_per_byte(bytes);
}

std::expected<TokenResponse, ChannelError> read_token_response(std::string_view body) {
  if (is_blank(body)) return std::unexpected(ChannelError{ChannelErrorKind::InvalidTokenResponse, {}});
  auto value = quarn_store::parse_json(body);
  if (!value) return std::unexpected(ChannelError{ChannelErrorKind::TokenExchangeFailed, {}});
  if (!value->is_object()) return std::unexpected(ChannelError{ChannelErrorKind::InvalidTokenResponse, {}});
  auto text_member = [&](const char* name) -> std::string {
    auto it = value->find(name);
    return it != value->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  TokenResponse response{text_member("access_token"), text_member("refresh_token"), {}};
  if (response.access_token.empty() || response.refresh_token.empty())
    return std::unexpected(ChannelError{ChannelErrorKind::InvalidTokenResponse, {}});
  if (auto it = value->find("expires_in"); it != value->end()) {
    if (it->is_string()) response.expires_in = it->get<std::string>();
    else if (it->is_number()) response.expires_in = quarn_store::to_json_text(*it);
  }
  return response;
}

std::optional<UserRecord> read_user_record(std::string_view body) {
  if (is_blank(body)) return std::nullopt;
  auto value = quarn_store::parse_json(body);
  if (!value || !value->is_object()) return std::nullopt;
  auto text_member = [&](const char* name) -> std::string {
    auto it = value->find(name);
    return it != value->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  UserRecord record{text_member("foreign_key"), text_member("name"), text_member("email"), text_member("primary_org"),
                    text_member("created_at")};
  if (record.foreign_key.empty()) return std::nullopt;
  return record;
}

}  // namespace codec
}  // namespace quarn_oauth_channel
