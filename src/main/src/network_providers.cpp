#include "quarn_zeph/network_providers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "quarn_cloud_config/urls.hpp"
#include "quarn_net/seam.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_zeph/services_config.hpp"

namespace quarn_zeph::main {
namespace {

std::atomic<bool> autoconfig_disabled{false};
std::atomic<bool> network_providers_installed{false};

bool autoconfig_switch() { return autoconfig_disabled.load(); }

std::optional<quarn_store::Json> proxy_document() {
  const auto directory = quarn_store::app_config_dir();
  if (!directory) return std::nullopt;
  return quarn_store::read_document_value(*directory, "proxy");
}

// A UDP "connect" only chooses a route: no datagram leaves the machine.
template <class Address>
bool connects(int family, const Address& any, const Address& resolver) {
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
                  ::connect(fd, reinterpret_cast<const sockaddr*>(&resolver), sizeof resolver) == 0;
  ::close(fd);
  return ok;
}

bool connects_v4(const std::string& resolver, unsigned short port) {
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  if (::inet_pton(AF_INET, resolver.c_str(), &target.sin_addr) != 1) return false;
  return connects(AF_INET, any, target);
}

bool connects_v6(const std::string& resolver, unsigned short port) {
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_any;
  sockaddr_in6 target{};
  target.sin6_family = AF_INET6;
  target.sin6_port = htons(port);
  if (::inet_pton(AF_INET6, resolver.c_str(), &target.sin6_addr) != 1) return false;
  return connects(AF_INET6, any, target);
}

}  // namespace

bool disables_proxy_autoconfig(const quarn_store::Json* configuration) {
  if (configuration == nullptr || !configuration->is_object()) return false;
  const quarn_store::Json* member = quarn_store::find_member(*configuration, "disableProxyAutoconfig");
  if (member == nullptr) return false;
  if (member->is_boolean()) return member->get<bool>();
  if (member->is_number_integer() || member->is_number_unsigned()) return member->get<std::int64_t>() != 0;
  if (member->is_number_float()) return member->get<double>() != 0.0;
  if (member->is_string()) return !member->get_ref<const std::string&>().empty();
  return member->is_array() || member->is_object();
}

bool install_network_providers() {
  quarn_net::seam::install({
      // The gateway token provider waits for the sign-in component's token
      // exchange; until it lands the gateway's own "no gateway token
      // provider is installed" stands.
      .gateway_base = []() -> std::expected<std::string, std::string> {
        auto url = quarn_cloud_config::services_gateway_url();
        if (!url) return std::unexpected(std::move(url.error().detail));
        return std::move(*url);
      },
      .product_name = "quarn-zeph",
      .proxy_document = [] { return proxy_document(); },
  });
  autoconfig_disabled.store(disables_proxy_autoconfig(services_config::applied_document()));
  quarn_net::seam::install({.honour_no_proxy = [] { return true; }, .proxy_autoconfig_disabled = &autoconfig_switch});
  return network_providers_installed.exchange(true);
}

bool sample_online_with(const OnlineSamplerSettings& settings) {
  return connects_v4(settings.ipv4_resolver, settings.port) || connects_v6(settings.ipv6_resolver, settings.port);
}

bool sample_online() { return sample_online_with({}); }

quarn_cloud_config::ServicesConfig services_config() {
  quarn_cloud_config::ServicesConfig config;
  if (const quarn_store::Json* document = services_config::applied_document()) {
    config.document = *document;
    if (document->is_object()) {
      if (const quarn_store::Json* location = quarn_store::find_member(*document, "customDownloadLocation");
          location != nullptr && location->is_string()) {
        config.custom_download_location = location->get<std::string>();
      }
    }
  }
  return config;
}

}  // namespace quarn_zeph::main
