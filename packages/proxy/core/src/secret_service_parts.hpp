#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "proxy_core/secret_service.hpp"

// The pure steps of the proxy credential lookup.
namespace proxy_core::secret_service {

// Scheme (ASCII lower case, "http" when the text has none), host and port
// (the scheme's default when missing or unreadable) of a proxy URL, for the
// item that names protocol, server and port.
struct LookupKey {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const LookupKey&, const LookupKey&) = default;
};
LookupKey lookup_key(std::string_view proxy_url);

// The proxy's host as items that name a proxy address store it (brackets of
// an IPv6 address removed); nothing when there is none.
std::optional<std::string> proxy_address_host(std::string_view proxy_url);

// Credentials only when both halves are there (an empty password counts).
std::optional<ProxyCredentials> pair_credentials(std::optional<std::string> user, std::optional<std::string> password);

}  // namespace proxy_core::secret_service
