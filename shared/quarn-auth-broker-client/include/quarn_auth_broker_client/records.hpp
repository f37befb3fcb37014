#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

// What travels inside the broker's JSON-RPC framing: the parameter objects
// the client writes and the result records it reads. Writers give compact
// JSON object text with members in the protocol's order; readers take the
// JSON text of a reply's `result`.
namespace quarn_auth_broker_client {

struct AuthHelloResult {
  std::string contract;
  std::string contractMin;
  std::string contractMax;
  std::string brokerVersion;
  std::optional<std::string> sealTier;
  std::optional<bool> sealHardwareBacked;
  std::optional<std::string> dpopTier;
  std::optional<bool> dpopHardwareBacked;
  std::optional<std::string> installMethod;
  std::optional<std::string> peerAuthMode;
};

struct AuthTokenResult {
  std::string accessToken;
  std::int64_t expiresAtUnixMs = 0;
  std::vector<std::string> scopes;
};

struct AuthSignInBeginResult {
  std::string flowId;
  std::string authUrl;
  std::int64_t expiresAtUnixMs = 0;
};

struct AuthAdoptCredentialResult {
  std::string account;
  bool adopted = false;
};

struct AuthSignOutResult {
  bool signedOut = false;
};

struct AuthAccount {
  std::string account;
  std::optional<std::string> displayName;
  bool isActive = false;
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::string> primaryOrg;
  std::optional<std::string> complianceKey;
  std::optional<std::string> createdAt;
};

struct AuthAccountsResult {
  std::vector<AuthAccount> accounts;
};

struct AuthHelloParams {
  std::optional<std::string> client;
  std::optional<std::string> clientVersion;
  std::vector<std::string> contractVersions;
};

struct AuthGetTokenParams {
  std::optional<std::vector<std::string>> scopes;
  std::optional<std::string> audience;
};

struct AuthAccountParams {
  std::optional<std::string> account;
};

struct AuthAdoptCredentialParams {
  std::string account;
  std::string accessToken;
  std::int64_t accessTokenExpiresAtUnixMs = 0;
  std::string refreshToken;
  std::int64_t refreshTokenExpiresAtUnixMs = 0;
  std::optional<std::string> vornaToken;
  std::optional<std::int64_t> vornaTokenExpiresAtUnixMs;
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::string> primaryOrg;
  std::optional<std::string> complianceKey;
  std::optional<std::string> createdAt;
};

// A reader or writer error; its text becomes the cause of a ProtocolError.
struct CodecError {
  std::string message;
};

template <typename T>
using Decoded = std::expected<T, CodecError>;

Decoded<std::string> encode(const AuthHelloParams& params);
Decoded<std::string> encode(const AuthGetTokenParams& params);
Decoded<std::string> encode(const AuthAccountParams& params);
Decoded<std::string> encode(const AuthAdoptCredentialParams& params);

Decoded<AuthHelloResult> decode_hello(const std::string& result_json);
Decoded<AuthTokenResult> decode_token(const std::string& result_json);
Decoded<AuthSignInBeginResult> decode_sign_in_begin(const std::string& result_json);
Decoded<AuthAdoptCredentialResult> decode_adopt_credential(const std::string& result_json);
Decoded<AuthSignOutResult> decode_sign_out(const std::string& result_json);
Decoded<AuthAccountsResult> decode_accounts(const std::string& result_json);

}  // namespace quarn_auth_broker_client
