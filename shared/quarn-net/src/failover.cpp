#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "foundation/ascii.hpp"
#include "log.hpp"
#include "proxy_clock.hpp"
#include "quarn_net/proxy.hpp"
#include "quarn_proc/thread_name.hpp"
#include "tunnel_io.hpp"

namespace quarn_net::proxy_failover {
namespace {

using namespace std::chrono_literals;

constexpr auto kGoodFor = 30s;
constexpr auto kShortBackOff = 30s;
constexpr auto kLongBackOff = 300s;
constexpr auto kFullProbe = 3s;
constexpr auto kSettleStep = 50ms;
constexpr std::size_t kMemoryLimit = 64;

std::mutex& memory_mutex() {
  static std::mutex mutex;
  return mutex;
}
HealthMemory& memory() {
  static HealthMemory table;
  return table;
}

std::mutex& in_flight_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<std::string>& in_flight() {
  static std::set<std::string> urls;
  return urls;
}

Clock::duration back_off(const ProxyHealth& entry) { return entry.failures < 2 ? Clock::duration(kShortBackOff) : Clock::duration(kLongBackOff); }

Clock::duration age(const ProxyHealth& entry, Clock::time_point at) {
  return at > entry.at ? at - entry.at : Clock::duration::zero();
}

// The chosen-proxy record of one candidate: no alternates; an alternate
// brings its own credentials, never the primary's.
ProxySpec candidate_record(const ProxySpec& config, const ProxyAlternate* alternate) {
  ProxySpec chosen = config;
  chosen.alternates.clear();
  if (alternate != nullptr) {
    chosen.url = alternate->url;
    chosen.user = alternate->user;
    chosen.password = alternate->password;
  }
  return chosen;
}

bool has_host(std::string_view url) {
  const auto marker = url.find("://");
  if (marker == std::string_view::npos) return false;
  std::string_view authority = url.substr(marker + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.ends_with(']')) {
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) authority = authority.substr(0, colon);
  }
  return !authority.empty() && authority != "[]";
}

// The key's host (brackets removed) and port text.
std::pair<std::string, std::string> split_key(std::string_view key) {
  std::string_view host = key;
  std::string_view port;
  if (const auto colon = key.rfind(':'); colon != std::string_view::npos && (key.find(']') == std::string_view::npos || colon > key.rfind(']'))) {
    host = key.substr(0, colon);
    port = key.substr(colon + 1);
  }
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return {std::string(host), std::string(port)};
}

struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool answered = false;
  int code = 0;
  addrinfo* addresses = nullptr;
  ~Lookup() {
    if (addresses != nullptr) freeaddrinfo(addresses);
  }
};

}  // namespace

std::string proxy_key(std::string_view url) {
  const auto marker = url.find("://");
  const std::string scheme = marker == std::string_view::npos ? "" : foundation::ascii_lowercase(url.substr(0, marker));
  std::string_view authority = marker == std::string_view::npos ? url : url.substr(marker + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const auto close = authority.rfind(']');
  const auto colon = authority.rfind(':');
  const bool has_port = colon != std::string_view::npos && (close == std::string_view::npos || colon > close);
  std::string key(authority);
  if (!has_port) {
    const char* port = "80";
    if (scheme == "https") port = "443";
    else if (scheme.starts_with("socks")) port = "1080";
    key += ":";
    key += port;
  }
  return foundation::ascii_lowercase(key);
}

bool is_http_proxy_url(std::string_view url) {
  return foundation::ascii_istarts_with(url, "http://") || foundation::ascii_istarts_with(url, "https://");
}

bool is_supported_proxy_url(std::string_view url) {
  for (const char* scheme : {"http://", "https://", "socks4://", "socks5://", "socks4a://", "socks5h://"})
    if (foundation::ascii_istarts_with(url, scheme)) return true;
  return false;
}

HealthState health_state(const HealthMemory& table, std::string_view key, Clock::time_point at, bool allow_retry) {
  const auto it = table.entries.find(std::string(key));
  if (it == table.entries.end()) return HealthState::Undecided;
  const ProxyHealth& entry = it->second;
  if (entry.ok) return age(entry, at) < kGoodFor ? HealthState::Good : HealthState::Undecided;
  if (age(entry, at) >= back_off(entry) && allow_retry) return HealthState::Undecided;
  return HealthState::Bad;
}

void record_health(HealthMemory& table, std::string_view key, bool ok, Clock::time_point started, Clock::time_point at) {
  const std::string name(key);
  auto it = table.entries.find(name);
  // An attempt that began before the latest failure cannot clear it.
  if (ok && it != table.entries.end() && !it->second.ok && it->second.at >= started) return;
  if (it == table.entries.end() && table.entries.size() >= kMemoryLimit) table.entries.clear();
  ProxyHealth& entry = table.entries[name];
  const bool was_failure = it != table.entries.end() && !it->second.ok;
  if (ok) {
    entry = {true, 0, at};
    return;
  }
  std::uint8_t failures = 1;
  if (was_failure) {
    failures = entry.failures;
    if (age(entry, at) >= back_off(entry) && failures < 255) ++failures;
  }
  entry = {false, failures, at};
}

std::optional<ProxySpec> choose_proxy(const ProxySpec& config, const Probe& probe, Clock::time_point now,
                                      CandidateFilter filter) {
  if (config.alternates.empty()) return config;
  std::vector<ProxySpec> skipped;
  const std::size_t count = config.alternates.size() + 1;
  for (std::size_t index = 0; index < count; ++index) {
    const ProxyAlternate* alternate = index == 0 ? nullptr : &config.alternates[index - 1];
    if (alternate != nullptr && alternate->direct) {
      net_log("proxy: no proxy the PAC listed before DIRECT is usable; connecting directly");
      return std::nullopt;
    }
    const std::string& url = alternate != nullptr ? alternate->url : config.url;
    if (!filter(url) || url.find("://") == std::string::npos || !has_host(url)) continue;
    ProxySpec candidate = candidate_record(config, alternate);
    const std::string key = proxy_key(url);
    HealthState state;
    {
      std::lock_guard lock(memory_mutex());
      state = health_state(memory(), key, now, static_cast<bool>(probe));
    }
    if (state == HealthState::Good || (state == HealthState::Undecided && !probe)) return candidate;
    if (state == HealthState::Bad) {
      skipped.push_back(std::move(candidate));
      continue;
    }
    const auto t0 = Clock::now();
    const ProbeVerdict verdict = probe(key);
    if (verdict == ProbeVerdict::Undecided) return candidate;
    const Clock::time_point at = now + (Clock::now() - t0);
    HealthState after;
    {
      std::lock_guard lock(memory_mutex());
      record_health(memory(), key, verdict == ProbeVerdict::Good, now, at);
      after = health_state(memory(), key, at, true);
    }
    if (after == HealthState::Good || (after == HealthState::Undecided && verdict == ProbeVerdict::Good)) return candidate;
    net_log("proxy: " + redact_text(url) + " is unreachable; skipping it for now and trying the next entry the PAC listed");
    skipped.push_back(std::move(candidate));
  }
  if (!skipped.empty()) return skipped.front();
  return candidate_record(config, nullptr);
}

void mark_proxy_failed(std::string_view key) {
  const std::string lower = foundation::ascii_lowercase(key);
  const auto now = detail::proxy_now();
  std::lock_guard lock(memory_mutex());
  record_health(memory(), lower, false, now, now);
}

HealthMemory health_snapshot() {
  std::lock_guard lock(memory_mutex());
  return memory();
}

ProbeVerdict probe_proxy(std::string_view key, std::chrono::nanoseconds requested) {
  const bool full = requested >= kFullProbe;
  const auto budget = std::min<std::chrono::nanoseconds>(requested, kFullProbe);
  const auto deadline = Clock::now() + budget;
  const ProbeVerdict out_of_time = full ? ProbeVerdict::Bad : ProbeVerdict::Undecided;

  // The system resolver cannot be bounded, so it runs on a thread of its own
  // that may outlive the probe; its answer is then dropped.
  auto lookup = std::make_shared<Lookup>();
  const auto [host, port] = split_key(key);
  try {
    std::thread([lookup, host, port] {
      quarn_proc::set_thread_name("quarn-proxy-probe-dns");
      addrinfo hints{};
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_family = AF_UNSPEC;
      addrinfo* found = nullptr;
      const int code = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
      std::lock_guard lock(lookup->mutex);
      lookup->code = code;
      lookup->addresses = found;
      lookup->answered = true;
      lookup->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return ProbeVerdict::Undecided;
  }
  std::vector<addrinfo> addresses;
  {
    std::unique_lock lock(lookup->mutex);
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->answered; })) return out_of_time;
    if (lookup->code != 0) return ProbeVerdict::Bad;
    for (addrinfo* a = lookup->addresses; a != nullptr; a = a->ai_next) addresses.push_back(*a);
  }
  if (addresses.empty()) return out_of_time;
  bool timed_out = false;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return out_of_time;
    const auto untried = std::min<std::size_t>(addresses.size() - i, 0xFFFFFFFFu);
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(left / static_cast<long>(untried));
    if (limit < 1ms) limit = 1ms;
    auto connected = connect_with_timeout(addresses[i], limit);
    if (connected) return ProbeVerdict::Good;  // closed at once by the socket's destructor
    if (connected.error() == "connection timed out") timed_out = true;
  }
  return !full && timed_out ? ProbeVerdict::Undecided : ProbeVerdict::Bad;
}

ProbeVerdict probe_default(std::string_view key) { return probe_proxy(key, kFullProbe); }

Probe probe_with_deadline(std::optional<Clock::time_point> deadline) {
  return [deadline](std::string_view key) {
    if (!deadline) return probe_proxy(key, kFullProbe);
    const auto left = *deadline - Clock::now();
    if (left <= Clock::duration::zero()) return ProbeVerdict::Undecided;
    return probe_proxy(key, left);
  };
}

std::optional<ProxySpec> proxy_for_url(std::string_view url) {
  const auto config = quarn_net::proxy_for_url(url);
  if (!config) return std::nullopt;
  auto chosen = choose_proxy(*config, {}, detail::proxy_now(), is_http_proxy_url);
  // https requests through an http proxy pass the local relay, which probes for itself.
  const bool relayed = url.starts_with("https://") && chosen && chosen->url.starts_with("http://");
  if (config->alternates.empty() || relayed) return chosen;
  bool started = false;
  {
    std::lock_guard lock(in_flight_mutex());
    started = in_flight().insert(config->url).second;
  }
  if (started) {
    try {
      std::thread([copy = *config] {
        quarn_proc::set_thread_name("quarn-proxy-probe");
        (void)choose_proxy(copy, probe_with_deadline(std::nullopt), detail::proxy_now(), is_http_proxy_url);
        std::lock_guard lock(in_flight_mutex());
        in_flight().erase(copy.url);
      }).detach();
    } catch (const std::system_error&) {
      std::lock_guard lock(in_flight_mutex());
      in_flight().erase(config->url);
    }
  }
  return chosen;
}

std::optional<ProxySpec> proxy_for_url_probed(std::string_view url) {
  const auto config = quarn_net::proxy_for_url(url);
  if (!config) return std::nullopt;
  return choose_proxy(*config, probe_with_deadline(std::nullopt), detail::proxy_now(), is_http_proxy_url);
}

void refresh_proxy_health(std::string_view url, std::optional<Clock::time_point> deadline) {
  const auto config = quarn_net::proxy_for_url(url);
  if (!config) return;
  (void)choose_proxy(*config, probe_with_deadline(deadline), detail::proxy_now(), is_http_proxy_url);
}

bool settle_proxy(std::string_view url, const CancelFlag& cancel) {
  struct Signal {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
  };
  auto signal = std::make_shared<Signal>();
  const auto cancelled = [&] { return cancel && cancel->load(); };
  try {
    std::thread([signal, target = std::string(url)] {
      quarn_proc::set_thread_name("quarn-proxy-settle");
      refresh_proxy_health(target, std::nullopt);
      std::lock_guard lock(signal->mutex);
      signal->finished = true;
      signal->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    refresh_proxy_health(url, std::nullopt);
    return !cancelled();
  }
  for (;;) {
    if (cancelled()) return false;
    std::unique_lock lock(signal->mutex);
    if (signal->done.wait_for(lock, kSettleStep, [&] { return signal->finished; })) return !cancelled();
  }
}

std::optional<ProxySpec> pick_for_children(std::optional<ProxySpec> spec) {
  if (!spec) return std::nullopt;
  return choose_proxy(*spec, {}, detail::proxy_now(), is_supported_proxy_url);
}

}  // namespace quarn_net::proxy_failover
