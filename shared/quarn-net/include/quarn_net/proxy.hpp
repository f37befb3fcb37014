#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_store/json.hpp"

#include "quarn_net/net.hpp"

namespace quarn_net {

enum class ProxySource : std::uint8_t { Environment = 0, Settings = 1, System = 2, Pac = 3, Wpad = 4 };

// A further candidate an automatic configuration listed after the primary
// proxy: a direct connection, or a proxy with its own optional credentials.
struct ProxyAlternate {
  bool direct = false;
  std::string url;
  std::optional<std::string> user;
  std::optional<std::string> password;
  bool operator==(const ProxyAlternate&) const = default;
};

struct ProxySpec {
  std::string url;  // scheme "://" host[:port]
  std::vector<std::string> no_proxy;
  std::optional<std::string> user;
  std::optional<std::string> password;
  ProxySource source = ProxySource::Environment;
  std::vector<ProxyAlternate> alternates;  // empty unless an automatic configuration listed more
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
// The desktop's proxy for the URL (cached per origin for 30 seconds); sets
// `bypassed` when the desktop's bypass list exempts the host.
std::optional<ProxySpec> system_proxy_for_url(std::string_view url, bool* bypassed = nullptr);
bool no_proxy_list_matches(std::string_view list, std::string_view host, std::optional<std::string_view> port);
std::optional<std::string> url_host(std::string_view url);
std::optional<std::string> url_port(std::string_view url);
std::optional<std::string> origin_key(std::string_view url);
std::string proxy_url_with_credentials(const ProxySpec& spec);
std::string percent_encode(std::string_view text);

// The proxy the desktop's settings give for the program's own services: the
// common proxy of the last snapshot (refreshed in the background once it is
// 30 seconds old), or a fresh one when there is no snapshot yet.
std::optional<ProxySpec> cached_system_proxy();

// Picks among a configuration's candidates (its primary proxy, then what an
// automatic configuration listed after it) with a memory of which proxies
// recently answered or failed.
namespace proxy_failover {

using Clock = std::chrono::steady_clock;

enum class HealthState { Bad, Good, Undecided };
enum class ProbeVerdict { Bad, Good, Undecided };

struct ProxyHealth {
  bool ok = false;
  std::uint8_t failures = 0;  // failures in a row, for a failure entry
  Clock::time_point at;
};
// The memory itself (the process keeps one behind a mutex).
struct HealthMemory {
  std::map<std::string, ProxyHealth> entries;
};

using Probe = std::function<ProbeVerdict(std::string_view key)>;
using CandidateFilter = bool (*)(std::string_view url);

// "host:port" of a candidate URL, lower case, without scheme or user
// information, the scheme's default port filled in.
std::string proxy_key(std::string_view url);
bool is_http_proxy_url(std::string_view url);
bool is_supported_proxy_url(std::string_view url);

HealthState health_state(const HealthMemory& memory, std::string_view key, Clock::time_point at, bool allow_retry);
void record_health(HealthMemory& memory, std::string_view key, bool ok, Clock::time_point started,
                   Clock::time_point at);

// The candidate to use (a configuration without alternates), or nothing for a
// direct connection; `probe` may be empty.
std::optional<ProxySpec> choose_proxy(const ProxySpec& config, const Probe& probe, Clock::time_point now,
                                      CandidateFilter filter);

void mark_proxy_failed(std::string_view key);
ProbeVerdict probe_proxy(std::string_view key, std::chrono::nanoseconds budget);
ProbeVerdict probe_default(std::string_view key);
// Probes with the time left before the deadline; Undecided, probing nothing,
// when none is left.
Probe probe_with_deadline(std::optional<Clock::time_point> deadline);

// The per-request choice: never waits on the network; may start a background
// probe pass.
std::optional<ProxySpec> proxy_for_url(std::string_view url);
// The choice after probing undecided candidates.
std::optional<ProxySpec> proxy_for_url_probed(std::string_view url);
// Probes the URL's candidates within the deadline (after a failed connection).
void refresh_proxy_health(std::string_view url, std::optional<Clock::time_point> deadline);
// Refreshes on a thread of its own; false as soon as the cancel flag is seen.
bool settle_proxy(std::string_view url, const CancelFlag& cancel);

// The proxy to export to child processes, given the one chosen for them.
std::optional<ProxySpec> pick_for_children(std::optional<ProxySpec> spec);

// A copy of the process's memory, for diagnostics.
HealthMemory health_snapshot();

}  // namespace proxy_failover

}  // namespace quarn_net
