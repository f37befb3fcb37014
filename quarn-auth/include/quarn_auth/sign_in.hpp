#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quarn_auth/error.hpp"
#include "quarn_auth/records.hpp"
#include "quarn_oauth_channel/codec.hpp"

namespace quarn_auth {

struct SignInCallback {
  std::optional<std::string> code;
  std::optional<std::string> state;
};

// Reads a "vornaquarn://login?code=...&state=..." link.
std::expected<SignInCallback, AuthError> parse_sign_in_callback(std::string_view link);

}  // namespace quarn_auth

// Browser sign-in with PKCE: the browser comes back through the
// vornaquarn://login link, which completes the pending sign-in.
namespace quarn_auth::channel {

struct SignInStart {
  std::string url;
  std::string state;
};

std::expected<SignInStart, AuthError> begin_sign_in();
std::expected<SignInStart, AuthError> begin_sign_up();
std::expected<SignInStart, AuthError> begin_browser_sign_in(std::optional<std::pair<std::string, std::string>> extra);
std::expected<SignInStart, AuthError> begin_switch_account();
bool is_pending_sign_in_callback(std::string_view link);
std::expected<void, AuthError> complete_browser_sign_in(std::string_view link);
std::string authorize_locale();
TokenSet token_set_from_response(const quarn_oauth_channel::TokenResponse& response);

}  // namespace quarn_auth::channel
