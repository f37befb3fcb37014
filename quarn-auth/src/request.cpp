#include "quarn_auth/request.hpp"

#include "quarn_net/net.hpp"
#include "request_limits.hpp"

namespace quarn_auth {

std::expected<AuthResponse, AuthError> send_auth_request(std::string_view method, std::string_view url,
                                                         const std::vector<std::pair<std::string, std::string>>& headers,
                                                         std::optional<std::string> body) {
  quarn_net::Request request;
  request.method = std::string(method);
  request.url = std::string(url);
  for (const auto& [name, value] : headers) request.headers.emplace_back(name, value);
  if (body) request.body = std::vector<std::uint8_t>(body->begin(), body->end());
  request.timeout = detail::auth_request_timeout().load();
  auto response = quarn_net::send(std::move(request));
  if (!response) return std::unexpected(auth_error(AuthErrorKind::Network, "network request failed", {response.error().message}));
  return AuthResponse{response->status, std::string(response->body.begin(), response->body.end())};
}

bool is_network_failure(std::string_view text) { return text.find("network request failed") != std::string_view::npos; }

}  // namespace quarn_auth
