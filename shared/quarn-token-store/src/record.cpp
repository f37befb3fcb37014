#include <cmath>
#include <limits>
#include <type_traits>

#include "quarn_store/encoding.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_token_store/token_store.hpp"

namespace quarn_token_store {
namespace {


// A number truncated toward zero and clamped to the signed 64-bit range; 0
// for anything that is not a number.
std::int64_t expiration(const quarn_store::Json* value) {
  if (!value || !value->is_number()) return 0;
  // As a double, integers included, then truncated and clamped.
  double number = value->get<double>();
  if (std::isnan(number)) return 0;
  if (number >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (number <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(number);
}

std::optional<std::string> optional_text(const quarn_store::Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

std::string token_record_json(std::string_view access_token, double access_expiration_ms,
                              std::string_view refresh_token, double refresh_expiration_ms,
                              std::optional<std::string_view> family_id, std::optional<std::int64_t> generation) {
  std::string text;
  // Room for the longest escapes, so the text holding the tokens is never
  // moved (and a copy left behind) while it grows.
  text.reserve(160 + 6 * (access_token.size() + refresh_token.size() + (family_id ? family_id->size() : 0)));
  text += R"({"accessToken":)";
  quarn_store::write_json_string(text, access_token);
  text += R"(,"accessTokenExpiration":)";
  text += quarn_store::json_number_text(access_expiration_ms);
  text += R"(,"refreshToken":)";
  quarn_store::write_json_string(text, refresh_token);
  text += R"(,"refreshTokenExpiration":)";
  text += quarn_store::json_number_text(refresh_expiration_ms);
  if (family_id) {
    text += R"(,"refreshTokenFamilyId":)";
    quarn_store::write_json_string(text, *family_id);
  }
  if (generation) {
    text += R"(,"refreshTokenGeneration":)";
    text += std::to_string(*generation);
  }
  text += "}";
  return text;
}

std::optional<TokenRecord> read_token_record(const quarn_store::Json& object) {
  auto access = optional_text(quarn_store::find_member(object, "accessToken"));
  if (!access) return std::nullopt;
  TokenRecord record;
  record.accessToken = std::move(*access);
  record.accessTokenExpiration = expiration(quarn_store::find_member(object, "accessTokenExpiration"));
  record.refreshToken = optional_text(quarn_store::find_member(object, "refreshToken"));
  if (record.refreshToken) {
    record.refreshTokenExpiration = expiration(quarn_store::find_member(object, "refreshTokenExpiration"));
  }
  record.refreshTokenFamilyId = optional_text(quarn_store::find_member(object, "refreshTokenFamilyId"));
  // Integers only: a fraction or exponent, or a value past the signed range,
  // is no generation.
  if (const auto* generation = quarn_store::find_member(object, "refreshTokenGeneration")) {
    if (generation->is_number_integer() && !generation->is_number_unsigned()) {
      record.refreshTokenGeneration = generation->get<std::int64_t>();
    } else if (generation->is_number_unsigned() &&
               generation->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      record.refreshTokenGeneration = static_cast<std::int64_t>(generation->get<std::uint64_t>());
    }
  }
  return record;
}

std::string strip_legacy_token_members(std::string_view text) {
  auto parsed = quarn_store::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::string(text);
  // Erasing keeps the order of the members that stay.
  parsed->erase("vornaToken");
  parsed->erase("vornaTokenExpiration");
  return quarn_store::to_json_text(*parsed);
}

std::string refresh_request_body(std::string_view refresh_token) {
  std::string body = R"({"grant_type":"refresh_token","refresh_token":)";
  quarn_store::write_json_string(body, refresh_token);
  body += "}";
  return body;
}

std::string token_exchange_body(std::string_view token) {
  quarn_store::Json body = quarn_store::Json::object();
  body["token"] = std::string(token);
  return quarn_store::to_json_text(body);
}

}  // namespace quarn_token_store
