#pragma once

#include <expected>
#include <optional>
#include <string>

#include "secret_service_detail.hpp"

namespace quarn_keyring::detail {

enum class BackendChoice { SecretService, Kernel };

// What the Secret Service's answer to the probe look-up decides: it answers,
// so it serves the process; it does not exist here, so the kernel keyring
// does; it exists but failed this time, so nothing is decided and the
// operation reports the failure.
std::expected<BackendChoice, KeyringError> decide_backend(
    const std::expected<std::optional<std::string>, secret_service::detail::LookupFailure>& probe);

}  // namespace quarn_keyring::detail
