#pragma once

#include "quarn_store/json_library.hpp"

#include "quarn_auth_broker_client/records.hpp"

// The same readers and writers over parsed values, for the client itself.
namespace quarn_auth_broker_client::detail {

using Json = quarn_store::Json;

Decoded<Json> to_json(const AuthHelloParams& params);
Decoded<Json> to_json(const AuthGetTokenParams& params);
Decoded<Json> to_json(const AuthAccountParams& params);
Decoded<Json> to_json(const AuthAdoptCredentialParams& params);

Decoded<AuthHelloResult> read_hello(const Json& value);
Decoded<AuthTokenResult> read_token(const Json& value);
Decoded<AuthSignInBeginResult> read_sign_in_begin(const Json& value);
Decoded<AuthAdoptCredentialResult> read_adopt_credential(const Json& value);
Decoded<AuthSignOutResult> read_sign_out(const Json& value);
Decoded<AuthAccountsResult> read_accounts(const Json& value);

// Parses one reply text with the program's JSON layer (repeated keys keep
// their last value at the place of their first appearance). Nothing on
// malformed text.
std::optional<Json> parse(std::string_view text);

}  // namespace quarn_auth_broker_client::detail
