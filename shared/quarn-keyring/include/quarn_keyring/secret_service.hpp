#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_keyring/keyring.hpp"

// The desktop's Secret Service through libsecret, loaded at run time so that
// the program starts (and keeps its secrets in the kernel keyring) where the
// library is missing. Items carry the attributes "service" and "username" and
// are matched by them alone, whichever program stored them.
namespace quarn_keyring::secret_service {

inline constexpr std::string_view schema_name = "com.vorna.quarn.Tokens";

// Loads libsecret and GLib once per process; a failure is kept and reported
// again by every later call.
std::expected<void, KeyringError> load_library();

std::expected<std::optional<std::string>, KeyringError> lookup(std::string_view service, std::string_view account);
std::expected<void, KeyringError> store(std::string_view service, std::string_view account, std::string_view secret);
// Whether at least one item was removed.
std::expected<bool, KeyringError> clear(std::string_view service, std::string_view account);

}  // namespace quarn_keyring::secret_service
