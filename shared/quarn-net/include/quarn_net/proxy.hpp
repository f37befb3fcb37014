#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_store/json.hpp"

#include "quarn_net/net.hpp"

namespace quarn_net {

enum class ProxySource : std::uint8_t { Environment = 0, Settings = 1, System = 2, Pac = 3, Wpad = 4 };

struct ProxySpec {
  std::string url;  // scheme "://" host[:port]
  std::vector<std::string> no_proxy;
  std::optional<std::string> user;
  std::optional<std::string> password;
  ProxySource source = ProxySource::Environment;
  bool operator==(const ProxySpec&) const = default;
};

// The process-wide inputs that start-up installs (quarn_net/seam.hpp): the
// NO_PROXY switch and the switch that skips proxy auto-configuration, both
// off while not installed.
bool product_proxy_switch();
bool proxy_autoconfig_disabled();

std::optional<ProxySpec> proxy_for_url(std::string_view url);
std::optional<std::string> request_proxy(std::string_view url);
std::optional<ProxySpec> parse_proxy_value(std::string_view text, ProxySource source);
bool env_no_proxy_matches(std::string_view url, std::string_view host, bool product_switch);
std::optional<ProxySpec> env_proxy_for_url(std::string_view url, bool product_switch);
std::optional<ProxySpec> first_env_proxy(bool product_switch, const std::vector<std::string>& names);
std::optional<ProxySpec> settings_proxy_for_host(const quarn_store::Json& document, std::string_view host);
std::optional<ProxySpec> system_proxy_for_url(std::string_view url);
bool no_proxy_list_matches(std::string_view list, std::string_view host, std::optional<std::string_view> port);
std::optional<std::string> url_host(std::string_view url);
std::optional<std::string> url_port(std::string_view url);
std::optional<std::string> origin_key(std::string_view url);
std::string proxy_url_with_credentials(const ProxySpec& spec);
std::string percent_encode(std::string_view text);

// The proxy that requests to `url` would use now.
std::optional<ProxySpec> effective_proxy(std::string_view url);

// The proxy the desktop's settings give for the program's own services.
std::optional<ProxySpec> cached_system_proxy();

namespace proxy_failover {
std::optional<ProxySpec> pick(std::string_view url);
// The proxy to export to child processes, given the one chosen for them.
std::optional<ProxySpec> pick_for_children(std::optional<ProxySpec> spec);
void prepare(std::string_view url, std::optional<std::chrono::steady_clock::time_point> deadline);
bool prepare_cancellable(std::string_view url, const CancelFlag& cancel);
void record_failure(std::string_view authority);
std::vector<std::string> recorded_failures();
}  // namespace proxy_failover

}  // namespace quarn_net
