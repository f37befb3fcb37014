#include <limits>

#include "json_records.hpp"
#include "foundation/utf8.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_auth_broker_client::detail {

namespace {

CodecError type_error(std::string_view record, std::string_view key, std::string_view expected) {
  return CodecError{"invalid type for `" + std::string(key) + "` of " + std::string(record) + ", expected " +
                    std::string(expected)};
}

Decoded<std::string> read_string(const Json& v, std::string_view record, std::string_view key) {
  if (!v.is_string()) return std::unexpected(type_error(record, key, "a string"));
  return v.get<std::string>();
}

Decoded<bool> read_bool(const Json& v, std::string_view record, std::string_view key) {
  if (!v.is_boolean()) return std::unexpected(type_error(record, key, "a boolean"));
  return v.get<bool>();
}

Decoded<std::int64_t> read_i64(const Json& v, std::string_view record, std::string_view key) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  return std::unexpected(type_error(record, key, "a signed 64-bit integer"));
}

// Reads one member into an optional field: null means empty.
template <typename T, typename Reader>
Decoded<std::optional<T>> read_optional(const Json& v, std::string_view record, std::string_view key, Reader reader) {
  if (v.is_null()) return std::optional<T>{};
  auto value = reader(v, record, key);
  if (!value) return std::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

CodecError missing(std::string_view record, std::string_view key) {
  return CodecError{"missing field `" + std::string(key) + "` of " + std::string(record)};
}

CodecError not_record(std::string_view record) { return CodecError{"invalid type: expected struct " + std::string(record)}; }

bool has_invalid_utf8(const Json& value) {
  if (value.is_string()) return !foundation::is_valid_utf8(value.get_ref<const std::string&>());
  if (value.is_array() || value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (value.is_object() && !foundation::is_valid_utf8(it.key())) return true;
      if (has_invalid_utf8(*it)) return true;
    }
  }
  return false;
}

Decoded<Json> checked(Json object) {
  if (has_invalid_utf8(object)) return std::unexpected(CodecError{"a parameter is not valid UTF-8"});
  return object;
}

// Visits the members of an object in document order with a per-key handler;
// unknown keys are skipped whatever their value.
template <typename Handler>
std::optional<CodecError> visit(const Json& object, Handler handler) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (auto error = handler(it.key(), it.value())) return error;
  }
  return std::nullopt;
}

#define QUARN_READ(target, expr)                        \
  do {                                                  \
    auto read_value_ = (expr);                          \
    if (!read_value_) return read_value_.error();       \
    target = std::move(*read_value_);                   \
  } while (false)

Decoded<AuthAccount> read_account(const Json& v) {
  constexpr std::string_view R = "AuthAccount";
  AuthAccount account;
  bool seen_account = false, seen_active = false;
  auto field = [&](std::string_view key, const Json& value) -> std::optional<CodecError> {
    if (key == "account") {
      QUARN_READ(account.account, read_string(value, R, key));
      seen_account = true;
    } else if (key == "displayName") {
      QUARN_READ(account.displayName, read_optional<std::string>(value, R, key, read_string));
    } else if (key == "isActive") {
      QUARN_READ(account.isActive, read_bool(value, R, key));
      seen_active = true;
    } else if (key == "name") {
      QUARN_READ(account.name, read_optional<std::string>(value, R, key, read_string));
    } else if (key == "email") {
      QUARN_READ(account.email, read_optional<std::string>(value, R, key, read_string));
    } else if (key == "primaryOrg") {
      QUARN_READ(account.primaryOrg, read_optional<std::string>(value, R, key, read_string));
    } else if (key == "complianceKey") {
      QUARN_READ(account.complianceKey, read_optional<std::string>(value, R, key, read_string));
    } else if (key == "createdAt") {
      QUARN_READ(account.createdAt, read_optional<std::string>(value, R, key, read_string));
    }
    return std::nullopt;
  };
  if (v.is_array()) {
    // Positional form: account, displayName, isActive, then the optional texts.
    static constexpr std::string_view order[] = {"account", "displayName", "isActive",      "name",
                                                 "email",   "primaryOrg",  "complianceKey", "createdAt"};
    if (v.size() > 8) return std::unexpected(CodecError{"invalid length: expected struct AuthAccount with 8 elements"});
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto error = field(order[i], v[i])) return std::unexpected(*error);
    }
  } else if (v.is_object()) {
    if (auto error = visit(v, field)) return std::unexpected(*error);
  } else {
    return std::unexpected(not_record(R));
  }
  if (!seen_account) return std::unexpected(missing(R, "account"));
  if (!seen_active) return std::unexpected(missing(R, "isActive"));
  return account;
}

}  // namespace

std::optional<Json> parse(std::string_view text) {
  auto value = quarn_store::parse_json(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

Decoded<Json> to_json(const AuthHelloParams& params) {
  Json object = Json::object();
  if (params.client) object["client"] = *params.client;
  if (params.clientVersion) object["clientVersion"] = *params.clientVersion;
  object["contractVersions"] = params.contractVersions;
  return checked(std::move(object));
}

Decoded<Json> to_json(const AuthGetTokenParams& params) {
  Json object = Json::object();
  if (params.scopes) object["scopes"] = *params.scopes;
  if (params.audience) object["audience"] = *params.audience;
  return checked(std::move(object));
}

Decoded<Json> to_json(const AuthAccountParams& params) {
  Json object = Json::object();
  if (params.account) object["account"] = *params.account;
  return checked(std::move(object));
}

Decoded<Json> to_json(const AuthAdoptCredentialParams& p) {
  Json object = Json::object();
  object["account"] = p.account;
  object["accessToken"] = p.accessToken;
  object["accessTokenExpiresAtUnixMs"] = p.accessTokenExpiresAtUnixMs;
  object["refreshToken"] = p.refreshToken;
  object["refreshTokenExpiresAtUnixMs"] = p.refreshTokenExpiresAtUnixMs;
  if (p.vornaToken) object["vornaToken"] = *p.vornaToken;
  if (p.vornaTokenExpiresAtUnixMs) object["vornaTokenExpiresAtUnixMs"] = *p.vornaTokenExpiresAtUnixMs;
  if (p.name) object["name"] = *p.name;
  if (p.email) object["email"] = *p.email;
  if (p.primaryOrg) object["primaryOrg"] = *p.primaryOrg;
  if (p.complianceKey) object["complianceKey"] = *p.complianceKey;
  if (p.createdAt) object["createdAt"] = *p.createdAt;
  return checked(std::move(object));
}

Decoded<AuthHelloResult> read_hello(const Json& v) {
  constexpr std::string_view R = "AuthHelloResult";
  if (!v.is_object()) return std::unexpected(not_record(R));
  AuthHelloResult r;
  bool seen[4] = {};
  auto error = visit(v, [&](std::string_view key, const Json& value) -> std::optional<CodecError> {
    if (key == "contract") { QUARN_READ(r.contract, read_string(value, R, key)); seen[0] = true; }
    else if (key == "contractMin") { QUARN_READ(r.contractMin, read_string(value, R, key)); seen[1] = true; }
    else if (key == "contractMax") { QUARN_READ(r.contractMax, read_string(value, R, key)); seen[2] = true; }
    else if (key == "brokerVersion") { QUARN_READ(r.brokerVersion, read_string(value, R, key)); seen[3] = true; }
    else if (key == "sealTier") QUARN_READ(r.sealTier, read_optional<std::string>(value, R, key, read_string));
    else if (key == "sealHardwareBacked") QUARN_READ(r.sealHardwareBacked, read_optional<bool>(value, R, key, read_bool));
    else if (key == "dpopTier") QUARN_READ(r.dpopTier, read_optional<std::string>(value, R, key, read_string));
    else if (key == "dpopHardwareBacked") QUARN_READ(r.dpopHardwareBacked, read_optional<bool>(value, R, key, read_bool));
    else if (key == "installMethod") QUARN_READ(r.installMethod, read_optional<std::string>(value, R, key, read_string));
    else if (key == "peerAuthMode") QUARN_READ(r.peerAuthMode, read_optional<std::string>(value, R, key, read_string));
    return std::nullopt;
  });
  if (error) return std::unexpected(*error);
  static constexpr std::string_view required[] = {"contract", "contractMin", "contractMax", "brokerVersion"};
  for (int i = 0; i < 4; ++i)
    if (!seen[i]) return std::unexpected(missing(R, required[i]));
  return r;
}

Decoded<AuthTokenResult> read_token(const Json& v) {
  constexpr std::string_view R = "AuthTokenResult";
  if (!v.is_object()) return std::unexpected(not_record(R));
  AuthTokenResult r;
  bool seen[3] = {};
  auto error = visit(v, [&](std::string_view key, const Json& value) -> std::optional<CodecError> {
    if (key == "accessToken") { QUARN_READ(r.accessToken, read_string(value, R, key)); seen[0] = true; }
    else if (key == "expiresAtUnixMs") { QUARN_READ(r.expiresAtUnixMs, read_i64(value, R, key)); seen[1] = true; }
    else if (key == "scopes") {
      if (!value.is_array()) return type_error(R, key, "an array of strings");
      r.scopes.clear();
      for (const auto& scope : value) {
        if (!scope.is_string()) return type_error(R, key, "an array of strings");
        r.scopes.push_back(scope.get<std::string>());
      }
      seen[2] = true;
    }
    return std::nullopt;
  });
  if (error) return std::unexpected(*error);
  static constexpr std::string_view required[] = {"accessToken", "expiresAtUnixMs", "scopes"};
  for (int i = 0; i < 3; ++i)
    if (!seen[i]) return std::unexpected(missing(R, required[i]));
  return r;
}

Decoded<AuthSignInBeginResult> read_sign_in_begin(const Json& v) {
  constexpr std::string_view R = "AuthSignInBeginResult";
  if (!v.is_object()) return std::unexpected(not_record(R));
  AuthSignInBeginResult r;
  bool seen[3] = {};
  auto error = visit(v, [&](std::string_view key, const Json& value) -> std::optional<CodecError> {
    if (key == "flowId") { QUARN_READ(r.flowId, read_string(value, R, key)); seen[0] = true; }
    else if (key == "authUrl") { QUARN_READ(r.authUrl, read_string(value, R, key)); seen[1] = true; }
    else if (key == "expiresAtUnixMs") { QUARN_READ(r.expiresAtUnixMs, read_i64(value, R, key)); seen[2] = true; }
    return std::nullopt;
  });
  if (error) return std::unexpected(*error);
  static constexpr std::string_view required[] = {"flowId", "authUrl", "expiresAtUnixMs"};
  for (int i = 0; i < 3; ++i)
    if (!seen[i]) return std::unexpected(missing(R, required[i]));
  return r;
}

Decoded<AuthAdoptCredentialResult> read_adopt_credential(const Json& v) {
  constexpr std::string_view R = "AuthAdoptCredentialResult";
  if (!v.is_object()) return std::unexpected(not_record(R));
  AuthAdoptCredentialResult r;
  bool seen[2] = {};
  auto error = visit(v, [&](std::string_view key, const Json& value) -> std::optional<CodecError> {
    if (key == "account") { QUARN_READ(r.account, read_string(value, R, key)); seen[0] = true; }
    else if (key == "adopted") { QUARN_READ(r.adopted, read_bool(value, R, key)); seen[1] = true; }
    return std::nullopt;
  });
  if (error) return std::unexpected(*error);
  if (!seen[0]) return std::unexpected(missing(R, "account"));
  if (!seen[1]) return std::unexpected(missing(R, "adopted"));
  return r;
}

Decoded<AuthSignOutResult> read_sign_out(const Json& v) {
  constexpr std::string_view R = "AuthSignOutResult";
  if (!v.is_object()) return std::unexpected(not_record(R));
  AuthSignOutResult r;
  bool seen = false;
  auto error = visit(v, [&](std::string_view key, const Json& value) -> std::optional<CodecError> {
    if (key == "signedOut") { QUARN_READ(r.signedOut, read_bool(value, R, key)); seen = true; }
    return std::nullopt;
  });
  if (error) return std::unexpected(*error);
  if (!seen) return std::unexpected(missing(R, "signedOut"));
  return r;
}

Decoded<AuthAccountsResult> read_accounts(const Json& v) {
  constexpr std::string_view R = "AuthAccountsResult";
  if (!v.is_object()) return std::unexpected(not_record(R));
  AuthAccountsResult r;
  bool seen = false;
  auto error = visit(v, [&](std::string_view key, const Json& value) -> std::optional<CodecError> {
    if (key == "accounts") {
      if (!value.is_array()) return type_error(R, key, "an array of AuthAccount");
      r.accounts.clear();
      for (const auto& element : value) {
        auto account = read_account(element);
        if (!account) return account.error();
        r.accounts.push_back(std::move(*account));
      }
      seen = true;
    }
    return std::nullopt;
  });
  if (error) return std::unexpected(*error);
  if (!seen) return std::unexpected(missing(R, "accounts"));
  return r;
}

#undef QUARN_READ

}  // namespace quarn_auth_broker_client::detail

namespace quarn_auth_broker_client {

namespace {

template <typename T>
Decoded<std::string> dump(const T& params) {
  auto json = detail::to_json(params);
  if (!json) return std::unexpected(json.error());
  return quarn_store::to_json_text(*json);
}

template <typename Reader>
auto decode_text(const std::string& text, Reader reader) -> decltype(reader(detail::Json{})) {
  auto value = detail::parse(text);
  if (!value) return std::unexpected(CodecError{"the result is not valid JSON"});
  return reader(*value);
}

}  // namespace

Decoded<std::string> encode(const AuthHelloParams& params) { return dump(params); }
Decoded<std::string> encode(const AuthGetTokenParams& params) { return dump(params); }
Decoded<std::string> encode(const AuthAccountParams& params) { return dump(params); }
Decoded<std::string> encode(const AuthAdoptCredentialParams& params) { return dump(params); }

Decoded<AuthHelloResult> decode_hello(const std::string& t) { return decode_text(t, detail::read_hello); }
Decoded<AuthTokenResult> decode_token(const std::string& t) { return decode_text(t, detail::read_token); }
Decoded<AuthSignInBeginResult> decode_sign_in_begin(const std::string& t) {
  return decode_text(t, detail::read_sign_in_begin);
}
Decoded<AuthAdoptCredentialResult> decode_adopt_credential(const std::string& t) {
  return decode_text(t, detail::read_adopt_credential);
}
Decoded<AuthSignOutResult> decode_sign_out(const std::string& t) { return decode_text(t, detail::read_sign_out); }
Decoded<AuthAccountsResult> decode_accounts(const std::string& t) { return decode_text(t, detail::read_accounts); }

}  // namespace quarn_auth_broker_client
