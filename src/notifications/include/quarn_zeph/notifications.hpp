#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "quarn_net/gateway.hpp"

// The notification feed's requests to the services gateway.
namespace quarn_zeph::notifications {

// Sends `request` with `token` as its gateway token (in place of the
// signed-in session's) and a 30-second time-out; the body of a 2xx answer,
// or nothing for any failure, which the feed treats as no data.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> fetch_with_gateway_token(quarn_net::gateway::GatewayRequest request,
                                                                                std::string_view token);

}  // namespace quarn_zeph::notifications
