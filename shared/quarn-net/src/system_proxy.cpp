#include "quarn_net/system_proxy.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "foundation/panic.hpp"
#include "log.hpp"
#include "proxy_clock.hpp"
#include "proxy_inputs.hpp"

namespace quarn_net {
namespace {

namespace os_proxy = proxy_core::os_proxy;
using namespace std::chrono_literals;

constexpr auto kFreshFor = 30s;
constexpr std::size_t kCacheLimit = 64;

struct CacheEntry {
  std::optional<ProxySpec> config;
  bool bypassed = false;
  detail::ProxyClock::time_point stored;
};

std::mutex& cache_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<std::string, CacheEntry, std::less<>>& cache() {
  static std::map<std::string, CacheEntry, std::less<>> entries;
  return entries;
}

std::mutex& notice_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<std::string>& reported_addresses() {
  static std::set<std::string> addresses;
  return addresses;
}

ProxySource source_of(std::string_view label) {
  if (label == "pac") return ProxySource::Pac;
  if (label == "wpad") return ProxySource::Wpad;
  return ProxySource::System;
}

std::optional<ProxySpec> description_to_spec(const os_proxy::ProxyDescription& description) {
  auto spec = parse_proxy_value(description.url, source_of(description.source_label));
  if (!spec) return std::nullopt;
  if (description.username && description.password) {
    spec->user = description.username;
    spec->password = description.password;
  }
  for (const os_proxy::ProxyAlternate& alternate : description.alternates)
    spec->alternates.push_back({alternate.direct, alternate.url, alternate.username, alternate.password});
  return spec;
}

}  // namespace

std::optional<SystemCacheHit> system_proxy_cache_get(std::string_view origin) {
  std::lock_guard lock(cache_mutex());
  const auto it = cache().find(origin);
  if (it == cache().end()) return std::nullopt;
  const auto now = detail::proxy_now();
  // An entry stored "in the future" (a clock that moved back) counts as young.
  if (now > it->second.stored && now - it->second.stored >= kFreshFor) return std::nullopt;
  return SystemCacheHit{it->second.config, it->second.bypassed};
}

void cache_system_proxy(std::string_view origin, std::optional<ProxySpec> config, bool bypassed) {
  std::lock_guard lock(cache_mutex());
  if (cache().size() >= kCacheLimit) cache().clear();
  cache().insert_or_assign(std::string(origin), CacheEntry{std::move(config), bypassed, detail::proxy_now()});
}

std::optional<ProxySpec> system_result_to_spec(std::string_view url, const os_proxy::SystemProxy& result) {
  pac_failures::clear_failure(url, result);
  if (const auto* description = std::get_if<os_proxy::ProxyDescription>(&result)) {
    auto spec = description_to_spec(*description);
    if (spec)
      net_log("proxy: " + redact_text(url) + " resolved to " + redact_text(spec->url) + " (" +
              description->source_label + ")");
    return spec;
  }
  if (const auto* pac = std::get_if<os_proxy::system_proxy::Pac>(&result)) {
    bool first = false;
    {
      std::lock_guard lock(notice_mutex());
      first = reported_addresses().insert(pac->address).second;
    }
    if (first)
      net_log("proxy: WARN an automatic proxy configuration (" + redact_text(pac->address) +
              ") is set, but this platform has no PAC evaluator \u2014 connecting directly. Set an explicit proxy, or "
              "HTTPS_PROXY/HTTP_PROXY, to route through it.");
    return std::nullopt;
  }
  if (const auto* failed = std::get_if<os_proxy::system_proxy::PacFailed>(&result)) {
    pac_failures::record_failure(url, failed->address, failed->code);
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<ProxySpec> system_proxy_for_url(std::string_view url, bool* bypassed) {
  if (bypassed != nullptr) *bypassed = false;
  if (proxy_autoconfig_disabled()) return std::nullopt;
  const auto origin = origin_key(url);
  if (!origin) return std::nullopt;
  if (auto hit = system_proxy_cache_get(*origin)) {
    if (bypassed != nullptr) *bypassed = hit->bypassed;
    return std::move(hit->config);
  }
  const auto reading = os_proxy::read_gnome_settings(url);
  if (!reading) {
    net_log("proxy: WARN could not resolve a proxy for " + redact_text(url) + ": " + redact_text(reading.error()));
    // Kept like any answer, so that a desktop that does not answer costs one
    // wait per origin and 30 seconds, not one per request.
    cache_system_proxy(*origin, std::nullopt, false);
    return std::nullopt;
  }
  auto decision = system_result_to_spec(url, reading->outcome);
  cache_system_proxy(*origin, decision, reading->bypassed);
  if (bypassed != nullptr) *bypassed = reading->bypassed;
  return decision;
}

std::expected<os_proxy::SystemProxyReading, std::string> resolve_system_proxy_now(std::string_view url) {
  auto reading = os_proxy::read_gnome_settings(url);
  if (!reading) return reading;
  if (const auto origin = origin_key(url)) {
    auto decision = system_result_to_spec(url, reading->outcome);
    cache_system_proxy(*origin, std::move(decision), reading->bypassed);
  }
  return reading;
}

void record_system_proxy(std::string_view url, const os_proxy::SystemProxy& result) {
  const auto origin = origin_key(url);
  if (!origin) return;
  cache_system_proxy(*origin, system_result_to_spec(url, result),
                     std::holds_alternative<os_proxy::system_proxy::Bypass>(result));
}

std::optional<std::string> first_proxy_notice() {
  std::lock_guard lock(notice_mutex());
  if (reported_addresses().empty()) return std::nullopt;
  return *reported_addresses().begin();
}

namespace os_static_bypass {
namespace {

struct Snapshot {
  detail::ProxyClock::time_point computed_at;
  std::vector<OriginAnswer> origins;
};

std::mutex& snapshot_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<Snapshot>& snapshot() {
  static std::optional<Snapshot> value;
  return value;
}
std::atomic<bool> refresh_running{false};

}  // namespace

const std::vector<std::string>& service_origins() {
  static const std::vector<std::string> origins = {"https://api.vorna3d.com", "https://vorna3d.com",
                                                   "https://download.vorna3d.com", "https://packages.vorna3d.com"};
  return origins;
}

std::optional<ProxySpec> common_proxy(const std::vector<OriginAnswer>& origins) {
  std::optional<ProxySpec> remembered;
  bool some_direct = false;
  const auto now = detail::proxy_now();
  for (const OriginAnswer& answer : origins) {
    std::optional<ProxySpec> chosen;
    if (answer.config)
      chosen = proxy_failover::choose_proxy(*answer.config, {}, now, proxy_failover::is_supported_proxy_url);
    if (!chosen) {
      some_direct = true;
      if (!answer.bypassed) return std::nullopt;
      continue;
    }
    if (!remembered) {
      remembered = std::move(chosen);
    } else if (chosen->url != remembered->url || chosen->user != remembered->user ||
               chosen->password != remembered->password || chosen->source != remembered->source ||
               chosen->alternates != remembered->alternates) {
      return std::nullopt;
    }
  }
  if (!remembered) return std::nullopt;
  // A bypassed origin is only consistent with a plainly configured desktop
  // proxy, whose bypass list said so; a script's answers are not.
  if (some_direct && remembered->source != ProxySource::System) return std::nullopt;
  return remembered;
}

std::optional<ProxySpec> recompute(bool probe) {
  std::vector<OriginAnswer> answers;
  for (const std::string& origin : service_origins()) {
    OriginAnswer answer;
    answer.config = system_proxy_for_url(origin, &answer.bypassed);
    answers.push_back(std::move(answer));
  }
  if (probe) {
    for (const OriginAnswer& answer : answers)
      if (answer.config)
        (void)proxy_failover::choose_proxy(*answer.config, proxy_failover::probe_default, detail::proxy_now(),
                                           proxy_failover::is_supported_proxy_url);
  }
  auto common = common_proxy(answers);
  std::lock_guard lock(snapshot_mutex());
  snapshot() = Snapshot{detail::proxy_now(), std::move(answers)};
  return common;
}

}  // namespace os_static_bypass

std::optional<ProxySpec> cached_system_proxy() {
  std::optional<os_static_bypass::Snapshot> copy;
  {
    std::lock_guard lock(os_static_bypass::snapshot_mutex());
    copy = os_static_bypass::snapshot();
  }
  if (!copy) return os_static_bypass::recompute(false);
  const auto now = detail::proxy_now();
  const auto age = now > copy->computed_at ? now - copy->computed_at : detail::ProxyClock::duration::zero();
  if (std::chrono::duration_cast<std::chrono::seconds>(age) >= kFreshFor &&
      !os_static_bypass::refresh_running.exchange(true)) {
    try {
      std::thread([] {
        (void)os_static_bypass::recompute(true);
        os_static_bypass::refresh_running.store(false);
      }).detach();
    } catch (const std::system_error&) {
      foundation::fatal("failed to spawn thread");
    }
  }
  return os_static_bypass::common_proxy(copy->origins);
}

namespace pac_failures {
namespace {

std::mutex& failures_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<std::string, PacFailure>& failures() {
  static std::map<std::string, PacFailure> table;
  return table;
}
std::mutex& recheck_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<detail::ProxyClock::time_point>& last_recheck() {
  static std::optional<detail::ProxyClock::time_point> at;
  return at;
}

std::string failure_key(std::string_view url) { return origin_key(url).value_or(std::string(url)); }

bool overridden_for(std::string_view url, const std::optional<quarn_store::Json>& settings) {
  const bool product_switch = product_proxy_switch();
  const auto host = url_host(url);
  if (host && env_no_proxy_matches(url, *host, product_switch)) return true;
  if (env_proxy_for_url(url, product_switch)) return true;
  if (settings && host && !host->empty() && settings_proxy_for_host(*settings, *host)) return true;
  return false;
}

}  // namespace

void record_failure(std::string_view url, std::string_view pac_url, std::uint32_t error_code) {
  const PacFailure failure{std::string(pac_url), error_code, overridden_for(url, detail::proxy_settings_document())};
  bool unchanged = false;
  {
    std::lock_guard lock(failures_mutex());
    auto [it, inserted] = failures().try_emplace(failure_key(url), failure);
    if (!inserted) {
      unchanged = it->second == failure;
      it->second = failure;
    }
  }
  if (unchanged) return;
  net_log("proxy: WARN the PAC script (" + redact_text(pac_url) + ") is unreachable or invalid (WinHTTP error " +
          std::to_string(error_code) +
          ") \u2014 connecting directly. Fix the script's address, or set an explicit proxy, or HTTPS_PROXY/HTTP_PROXY, "
          "to route through a proxy.");
}

void clear_failure(std::string_view url, const os_proxy::SystemProxy& outcome) {
  if (std::holds_alternative<os_proxy::system_proxy::PacFailed>(outcome)) return;
  std::lock_guard lock(failures_mutex());
  failures().erase(failure_key(url));
}

std::optional<PacFailure> current_failure() {
  bool recheck = true;
  {
    std::lock_guard lock(recheck_mutex());
    const auto now = detail::proxy_now();
    if (last_recheck() && now - *last_recheck() < 2s) recheck = false;
    else last_recheck() = now;
  }
  if (recheck) {
    const auto settings = detail::proxy_settings_document();
    std::lock_guard lock(failures_mutex());
    for (auto& [key, failure] : failures()) failure.overridden = overridden_for(key, settings);
  }
  std::lock_guard lock(failures_mutex());
  const PacFailure* best = nullptr;
  for (const auto& [key, failure] : failures()) {
    if (failure.overridden) continue;
    if (best == nullptr || std::tie(failure.pac_url, failure.error_code) < std::tie(best->pac_url, best->error_code))
      best = &failure;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

}  // namespace pac_failures

}  // namespace quarn_net
