#include <atomic>
#include <limits>
#include <mutex>

#include "foundation/base64.hpp"
#include "quarn_auth/request.hpp"
#include "quarn_auth/session.hpp"
#include "quarn_cloud_config/urls.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_token_store/token_store.hpp"
#include "session_state.hpp"

namespace quarn_auth::session {

namespace {

constexpr std::string_view kExchangePath = "/api/auth/v1/corvane-token-exchange/vorna";
// A cached token is reused only while it has more than a minute left.
constexpr std::int64_t kReuseMargin = 60000;
// A token whose own expiry cannot be read is trusted for one hour.
constexpr std::int64_t kFallbackLifetime = 3600000;

struct GatewayEntry {
  std::string identity;
  std::string token;
  std::int64_t expiry = 0;
};

std::mutex cache_mutex;
std::optional<GatewayEntry> cache;
std::atomic<std::int64_t (*)()> clock_override{nullptr};

std::int64_t now() {
  if (auto clock = clock_override.load()) return clock();
  return state::now_ms();
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// The payload's `exp` (seconds) in milliseconds, or nothing when the token
// is not a readable JSON Web Token with an integral `exp`.
std::optional<std::int64_t> token_expiry(std::string_view token) {
  auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  if (auto second = payload.find('.'); second != std::string_view::npos) payload = payload.substr(0, second);
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  auto bytes = foundation::base64_decode_lenient(payload);
  if (!bytes) return std::nullopt;
  auto claims = quarn_store::parse_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!claims || !claims->is_object()) return std::nullopt;
  auto exp = claims->find("exp");
  if (exp == claims->end()) return std::nullopt;
  std::int64_t seconds = 0;
  if (exp->is_number_unsigned()) {
    auto value = exp->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    seconds = static_cast<std::int64_t>(value);
  } else if (exp->is_number_integer()) {
    seconds = exp->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  // An expiry beyond the 64-bit range of milliseconds is as good as never.
  std::int64_t millis;
  if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &millis))
    return seconds > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return millis;
}

}  // namespace

namespace state {
void set_gateway_clock(std::int64_t (*clock)()) { clock_override.store(clock); }
void forget_gateway_token() {
  std::lock_guard lock(cache_mutex);
  cache.reset();
}
}  // namespace state

std::expected<std::string, AuthError> gateway_token() {
  std::int64_t started = now();
  std::optional<std::string> identity = active_identity();
  if (identity) {
    std::lock_guard lock(cache_mutex);
    if (cache && cache->identity == *identity && cache->expiry > saturating_add(started, kReuseMargin)) return cache->token;
  }

  auto access = access_token();
  if (!access) return std::unexpected(access.error());
  auto base = quarn_cloud_config::services_gateway_url();
  if (!base) return std::unexpected(auth_error(AuthErrorKind::ConfigDir, base.error().detail));

  auto response = send_auth_request("POST", *base + std::string(kExchangePath), {{"Content-Type", "application/json"}},
                                    quarn_token_store::token_exchange_body(*access));
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299)
    return std::unexpected(auth_error(AuthErrorKind::Service,
                                      "gateway token exchange failed (status " + std::to_string(response->status) + ")"));
  auto parsed = quarn_store::parse_json(response->body);
  if (!parsed) return std::unexpected(auth_error(AuthErrorKind::Service, parsed.error().text()));
  auto member = parsed->is_object() ? parsed->find("token") : parsed->end();
  if (!parsed->is_object() || member == parsed->end() || !member->is_string())
    return std::unexpected(auth_error(AuthErrorKind::Service, "gateway token exchange returned no token"));
  std::string token = member->get<std::string>();

  std::int64_t expiry = token_expiry(token).value_or(saturating_add(started, kFallbackLifetime));
  if (identity && active_identity() == identity) {
    std::lock_guard lock(cache_mutex);
    cache = GatewayEntry{*identity, token, expiry};
  }
  return token;
}

}  // namespace quarn_auth::session
