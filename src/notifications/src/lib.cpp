#include "quarn_zeph/notifications.hpp"

#include <string>
#include <utility>

namespace quarn_zeph::notifications {

std::optional<std::vector<std::uint8_t>> fetch_with_gateway_token(quarn_net::gateway::GatewayRequest request,
                                                                  std::string_view token) {
  request.timeout_ms = 30'000;
  request.token = quarn_net::gateway::TokenMode::explicit_token(std::string(token));
  auto answer = quarn_net::gateway::send(std::move(request));
  if (!answer) return std::nullopt;
  return std::move(answer->body);
}

}  // namespace quarn_zeph::notifications
