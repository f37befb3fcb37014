#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quarn_cloud_config/services_config.hpp"
#include "quarn_store/json.hpp"

// What start-up hands the networking component, and the two small providers
// several components share: the online sampler and the machine-wide services
// configuration.
namespace quarn_zeph::main {

// Fills the networking component's slots once (gateway base, product token
// "quarn-zeph", the "proxy" settings document, the NO_PROXY switch on) and
// its auto-configuration switch from the machine-wide configuration's
// "disableProxyAutoconfig". Returns whether it had run before.
bool install_network_providers();

// How "disableProxyAutoconfig" counts: a boolean by its value, a number when
// not zero, a string when not empty, an array or object always; null, a
// missing member and a configuration that is not an object count as false.
[[nodiscard]] bool disables_proxy_autoconfig(const quarn_store::Json* configuration);

// The resolvers the online sampler connects a UDP socket to (nothing is
// sent). The defaults are well-known public resolvers on port 53; tests use
// loopback addresses.
struct OnlineSamplerSettings {
  std::string ipv4_resolver = "1.1.1.1";
  std::string ipv6_resolver = "2606:4700:4700::1111";
  unsigned short port = 53;
};

// Whether the machine has a route to the internet: an IPv4 UDP connect, else
// an IPv6 one. Any socket error counts as offline.
[[nodiscard]] bool sample_online();
[[nodiscard]] bool sample_online_with(const OnlineSamplerSettings& settings);

// The machine-wide services configuration as the download engine reads it.
[[nodiscard]] quarn_cloud_config::ServicesConfig services_config();

}  // namespace quarn_zeph::main
