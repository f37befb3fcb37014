#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_auth_broker_client/errors.hpp"

namespace quarn_auth_broker_client {

// Looks up one environment variable; nothing when unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment (a value that is not UTF-8 counts as unset).
Environment process_environment();

// The broker's socket path: VORNA_AUTH_SOCKET when set and not blank, else
// the per-user path derived from XDG_RUNTIME_DIR or HOME and the slot.
std::expected<std::string, std::string> resolve_socket_path(const Environment& env);
std::expected<std::string, std::string> derive_socket_path(const Environment& env);

// The upgrade command that a package manager (or the tool itself) runs.
std::string cli_upgrade_command(std::string_view method, std::string_view package,
                                const std::optional<std::string>& channel);

// Advice for a command-line tool that is too old to serve this program,
// from the broker's reported install method and the configured channel.
BrokerUpgradeAdvice cli_too_old_message(const std::optional<std::string>& install_method,
                                        const std::optional<std::string>& channel);

}  // namespace quarn_auth_broker_client
