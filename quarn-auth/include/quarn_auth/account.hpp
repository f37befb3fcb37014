#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_accounts/accounts.hpp"
#include "quarn_auth/error.hpp"
#include "quarn_net/gateway.hpp"

// Which account this program uses right now, from the shared account
// directory. Called often, also from the UI thread: no network, one
// read-only open, a few indexed queries, nothing cached.
namespace quarn_auth {

struct ActiveAccount {
  std::string foreign_key;
  std::string name;
  std::string email;
  std::string primary_org;
  bool has_valid_vorna_token = false;

  bool operator==(const ActiveAccount&) const = default;
};

std::expected<quarn_accounts::Connection, AuthError> open_account_directory();
std::expected<std::optional<quarn_accounts::Connection>, AuthError> open_account_directory_read_only();

// Nothing means signed out (or an unreadable directory); never fails.
std::optional<ActiveAccount> active_account();
std::optional<std::string> active_compliance_key();

std::expected<void, AuthError> delete_account_row(const quarn_accounts::Connection& conn, std::string_view key);

// The avatar address of the account's cloud user record: one services-gateway
// request (blocking; background tasks only). Nothing when the record has no
// avatar. A gateway failure is handed on unchanged.
struct CloudAvatarError {
  enum class Kind : std::uint8_t { InvalidId, Gateway, InvalidBody, NotAnObject } kind = Kind::Gateway;
  std::string message;
  std::optional<quarn_net::gateway::GatewayError> gateway;  // Gateway
};
std::expected<std::optional<std::string>, CloudAvatarError> fetch_cloud_avatar(std::string_view account_id);

AuthError from_accounts_error(const quarn_accounts::AccountsError& error);

}  // namespace quarn_auth
