#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_keyring/keyring.hpp"

// The kernel keyring backend: entries are "user" keys described as
// "keyring:<account>@<service>", kept in a keyring that a later, unrelated
// session of the same user still sees. Used for the whole process when the
// desktop has no Secret Service.
namespace quarn_keyring::kernel {

std::expected<std::optional<std::string>, KeyringError> lookup(std::string_view service, std::string_view account);
std::expected<void, KeyringError> store(std::string_view service, std::string_view account, std::string_view secret);
// Whether a key was found and invalidated. (The backend's delete.)
std::expected<bool, KeyringError> remove(std::string_view service, std::string_view account);

// Start-up calls this once it has looked for the probe argument, so that
// keyrings may be probed from a child process of the program.
void enable_ring_probe_child();

// The keyring-probe mode of the program: given the arguments after the
// program name ("--internal-keyutils-ring-probe", keyring id, service,
// account), writes "found" or "absent" and a newline to standard output and
// returns 0 in every case.
int run_ring_probe_child(const std::vector<std::string>& arguments);

inline constexpr std::string_view ring_probe_argument = "--internal-keyutils-ring-probe";
inline constexpr std::string_view ring_probe_service = "vorna-quarn-keyring-ring-probe";

}  // namespace quarn_keyring::kernel
