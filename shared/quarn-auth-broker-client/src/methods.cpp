#include "connection.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_auth_broker_client {

namespace {

template <typename Reader>
auto run_method(const BrokerClient& client, std::string_view method, std::optional<Decoded<detail::Json>> params,
                Reader reader) -> BrokerResult<typename std::invoke_result_t<Reader, const detail::Json&>::value_type> {
  std::optional<detail::Json> object;
  if (params) {
    if (!*params) {
      return std::unexpected(make_error(BrokerFailure::ProtocolError,
                                        "Could not encode the parameters for " + std::string(method) + ".",
                                        params->error().message));
    }
    object = std::move(**params);
  }
  auto result = client::call_json(*client.connection(), method, std::move(object), client.config().request_timeout);
  if (!result) return std::unexpected(result.error());
  auto record = reader(*result);
  if (!record) {
    return std::unexpected(make_error(BrokerFailure::ProtocolError,
                                      "The Vorna auth broker returned an unreadable result for " + std::string(method) +
                                          ".",
                                      record.error().message));
  }
  return std::move(*record);
}

}  // namespace

BrokerResult<AuthTokenResult> broker_client_get_token(const BrokerClient& client,
                                                      std::optional<std::vector<std::string>> scopes,
                                                      std::optional<std::string> audience) {
  return run_method(client, "auth.getToken", detail::to_json(AuthGetTokenParams{std::move(scopes), std::move(audience)}),
                    detail::read_token);
}

BrokerResult<AuthSignInBeginResult> broker_client_sign_in_begin(const BrokerClient& client,
                                                                std::optional<std::string> account) {
  return run_method(client, "auth.signIn.begin", detail::to_json(AuthAccountParams{std::move(account)}),
                    detail::read_sign_in_begin);
}

BrokerResult<AuthAdoptCredentialResult> broker_client_adopt_credential(const BrokerClient& client,
                                                                       const AuthAdoptCredentialParams& credential) {
  return run_method(client, "auth.adoptCredential", detail::to_json(credential), detail::read_adopt_credential);
}

BrokerResult<std::vector<AuthAccount>> broker_client_accounts(const BrokerClient& client) {
  auto result = run_method(client, "auth.accounts", std::nullopt, detail::read_accounts);
  if (!result) return std::unexpected(result.error());
  return std::move(result->accounts);
}

BrokerResult<bool> broker_client_sign_out(const BrokerClient& client, std::optional<std::string> account) {
  auto result =
      run_method(client, "auth.signOut", detail::to_json(AuthAccountParams{std::move(account)}), detail::read_sign_out);
  if (!result) return std::unexpected(result.error());
  return result->signedOut;
}

}  // namespace quarn_auth_broker_client
