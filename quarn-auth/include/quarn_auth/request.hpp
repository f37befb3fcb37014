#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_auth/error.hpp"

namespace quarn_auth {

struct AuthResponse {
  std::uint16_t status = 0;
  std::string body;
};

// Every request of the sign-in component: transport failures become
// "network request failed" with the client's error as cause. Every request
// has a deadline (60 seconds), so nothing here waits indefinitely.
std::expected<AuthResponse, AuthError> send_auth_request(std::string_view method, std::string_view url,
                                                         const std::vector<std::pair<std::string, std::string>>& headers,
                                                         std::optional<std::string> body);

// True when the text contains "network request failed" (case-sensitive).
bool is_network_failure(std::string_view text);

}  // namespace quarn_auth
