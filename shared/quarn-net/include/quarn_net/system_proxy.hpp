#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy_core/os_proxy.hpp"
#include "quarn_net/proxy.hpp"

// The desktop's proxy settings as the network layer keeps them: a short
// per-origin cache of the desktop's answers, the bookkeeping of automatic
// configurations, and the one proxy the maker's services agree on, which
// child processes inherit.
namespace quarn_net {

// The decision for one desktop answer, logging what was decided: a proxy
// ("proxy: {} resolved to {} ({})"), an automatic configuration this platform
// cannot evaluate (warned once per address per process), a failed automatic
// configuration (remembered by pac_failures). Every outcome but a failure
// clears the origin's remembered failure.
std::optional<ProxySpec> system_result_to_spec(std::string_view url, const proxy_core::os_proxy::SystemProxy& result);

struct SystemCacheHit {
  std::optional<ProxySpec> config;
  bool bypassed = false;
};
// A decision stored for the origin less than 30 seconds ago, or nothing.
std::optional<SystemCacheHit> system_proxy_cache_get(std::string_view origin);
// Stores a decision; the cache is emptied first once it holds 64 entries.
void cache_system_proxy(std::string_view origin, std::optional<ProxySpec> config, bool bypassed);

// Reads the desktop's settings now, bypassing the cache, then refreshes the
// cache and the automatic-configuration bookkeeping with the answer.
std::expected<proxy_core::os_proxy::SystemProxyReading, std::string> resolve_system_proxy_now(std::string_view url);

// Stores the decision for a desktop answer that was read elsewhere.
void record_system_proxy(std::string_view url, const proxy_core::os_proxy::SystemProxy& result);

// One automatic-configuration address that could not be used, for the
// settings window's notice; nothing when none was met.
std::optional<std::string> first_proxy_notice();

namespace pac_failures {

struct PacFailure {
  std::string pac_url;
  std::uint32_t error_code = 0;
  bool overridden = false;  // an explicit proxy rule makes the script irrelevant for the origin
  bool operator==(const PacFailure&) const = default;
};

void record_failure(std::string_view url, std::string_view pac_url, std::uint32_t error_code);
void clear_failure(std::string_view url, const proxy_core::os_proxy::SystemProxy& outcome);
// The failure to show: the smallest script address among those no explicit
// rule overrides (rechecked at most every 2 seconds).
std::optional<PacFailure> current_failure();

}  // namespace pac_failures

namespace os_static_bypass {

struct OriginAnswer {
  std::optional<ProxySpec> config;
  bool bypassed = false;
};

// The maker's service origins that child processes reach.
const std::vector<std::string>& service_origins();

// Asks the desktop for every service origin (probing the proxies' health when
// `probe` is set), stores the answers as the snapshot and returns their
// common proxy.
std::optional<ProxySpec> recompute(bool probe);

// The one proxy every origin agrees on, or nothing.
std::optional<ProxySpec> common_proxy(const std::vector<OriginAnswer>& origins);

}  // namespace os_static_bypass

}  // namespace quarn_net
