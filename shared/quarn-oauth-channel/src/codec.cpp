#include "quarn_oauth_channel/codec.hpp"

#include <openssl/sha.h>

#include <algorithm>

#include "foundation/ascii.hpp"
#include "foundation/base64.hpp"
#include "foundation/hex.hpp"
#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_oauth_channel {

namespace {

bool is_blank(std::string_view text) {
  return foundation::trim_unicode_space(text).empty();
}

bool is_escape_at(std::string_view text, std::size_t i) {
  return i + 2 < text.size() && text[i] == '%' && foundation::is_hex_digit(text[i + 1]) &&
         foundation::is_hex_digit(text[i + 2]);
}

char escaped_byte(std::string_view text, std::size_t i) {
  return static_cast<char>(foundation::hex_digit_value(text[i + 1]) * 16 + foundation::hex_digit_value(text[i + 2]));
}

// The length of the UTF-8 sequence a lead byte announces, or 0 for a byte that
// starts none.
std::size_t announced_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

ChannelError channel_error(ChannelErrorKind kind) { return ChannelError{kind, {}}; }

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

std::string decode_component(std::string_view text, FormStyle style) {
  if (style == FormStyle::Uri) {
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return decode_keeping_escapes(spaced);
  }
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (is_escape_at(text, i)) {
      bytes += escaped_byte(text, i);
      i += 2;
    } else {
      bytes += c;
    }
  }
  return foundation::lossy_utf8_per_byte(bytes);
}

std::string decode_keeping_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_escape_at(text, i)) {
      out += text[i];
      ++i;
      continue;
    }
    // The run of consecutive escapes, with where each byte's escape stood.
    std::string bytes;
    std::vector<std::size_t> places;
    while (is_escape_at(text, i)) {
      bytes += escaped_byte(text, i);
      places.push_back(i);
      i += 3;
    }
    for (std::size_t b = 0; b < bytes.size();) {
      std::size_t length = announced_length(static_cast<unsigned char>(bytes[b]));
      std::size_t invalid = 0;
      if (length > 0 && b + length <= bytes.size() &&
          foundation::valid_utf8_sequence(std::string_view(bytes).substr(b, length), &invalid) == length) {
        out.append(bytes, b, length);
        b += length;
      } else {
        out.append(text.substr(places[b], 3));
        ++b;
      }
    }
  }
  return out;
}

std::expected<std::string, ChannelError> read_channel_id(std::uint16_t status, std::string_view body) {
  if (status < 200 || status > 299) return std::unexpected(channel_error(ChannelErrorKind::ChannelCreationFailed));
  auto value = quarn_store::parse_json(body);
  if (!value || !value->is_object()) return std::unexpected(channel_error(ChannelErrorKind::InvalidChannelResponse));
  for (const char* name : {"Id", "id", "channelId"}) {
    const quarn_store::Json* member = quarn_store::find_member(*value, name);
    if (member == nullptr || !member->is_string()) continue;
    auto id = member->get<std::string>();
    if (id.empty()) break;
    return id;
  }
  return std::unexpected(channel_error(ChannelErrorKind::InvalidChannelResponse));
}

std::optional<std::string> read_channel_response(const quarn_store::Json& document) {
  // The first of the two names that holds a string, blank or not.
  auto first_string = [](const quarn_store::Json& object) -> std::optional<std::string> {
    for (const char* name : {"Response", "response"}) {
      const quarn_store::Json* member = quarn_store::find_member(object, name);
      if (member != nullptr && member->is_string()) return member->get<std::string>();
    }
    return std::nullopt;
  };
  if (const quarn_store::Json* channel = quarn_store::find_member(document, "channel");
      channel != nullptr && channel->is_object()) {
    if (auto text = first_string(*channel); text && !is_blank(*text)) return text;
  }
  if (auto text = first_string(document); text && !is_blank(*text)) return text;
  return std::nullopt;
}

std::expected<TokenResponse, ChannelError> read_token_response(std::string_view body) {
  if (is_blank(body)) return std::unexpected(channel_error(ChannelErrorKind::InvalidTokenResponse));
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
