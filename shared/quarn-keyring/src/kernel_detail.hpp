#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_keyring/keyring.hpp"

namespace quarn_keyring::kernel::detail {

using KeySerial = std::int32_t;

inline constexpr KeySerial session_keyring = -3;
inline constexpr KeySerial user_keyring = -4;
inline constexpr KeySerial user_session_keyring = -5;

// "keyring:<account>@<service>", or the error for an interior NUL.
std::expected<std::string, KeyringError> description(std::string_view service, std::string_view account);
// "ringcheck-<ns hex>-<pid>-<counter hex>"
std::string probe_nonce();

std::optional<KeySerial> persistent_keyring();
std::vector<KeySerial> search_order();
// Adds a probe key to the keyring and finds it again in this process.
bool keyring_holds_keys(KeySerial keyring);
std::optional<KeySerial> choose_durable_keyring();
bool ring_probe_child_enabled();
// Whether a child of the program, in a session keyring of its own, finds a
// probe key added to the candidate.
bool child_probe_passes(KeySerial candidate);

// Raw calls; -1 with errno set on failure.
long add_user_key(const std::string& description, std::string_view payload, KeySerial keyring);
long search_key(KeySerial keyring, const std::string& description, KeySerial destination);
long unlink_key(KeySerial key, KeySerial keyring);

}  // namespace quarn_keyring::kernel::detail
