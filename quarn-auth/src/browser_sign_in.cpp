#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "pending.hpp"
#include "quarn_auth/broker.hpp"
#include "quarn_auth/channel.hpp"
#include "quarn_auth/request.hpp"
#include "quarn_auth/seam.hpp"
#include "quarn_auth/session.hpp"
#include "quarn_auth/sign_in.hpp"
#include "foundation/ascii.hpp"
#include "foundation/base64.hpp"
#include "quarn_cloud_config/urls.hpp"
#include "quarn_i18n/i18n.hpp"
#include "quarn_store/encoding.hpp"
#include "quarn_store/redact.hpp"
#include "session_state.hpp"

namespace quarn_auth {

namespace {

constexpr std::string_view kClientId = "vorna_quarn";
constexpr std::string_view kRedirect = "vornaquarn://login";
constexpr std::size_t kMaxCode = 2048;

using foundation::ascii_istarts_with;

}  // namespace

std::expected<SignInCallback, AuthError> parse_sign_in_callback(std::string_view link) {
  auto refuse = [] { return std::unexpected(auth_error(AuthErrorKind::Invalid, "not a vornaquarn:// sign-in callback")); };
  link = foundation::trim_ascii_space(link);
  if (link.empty()) return refuse();
  link = link.substr(0, link.find('#'));
  if (!ascii_istarts_with(link, "vornaquarn://")) return refuse();
  std::string_view rest = link.substr(13);
  auto host_end = rest.find_first_of("/?");
  std::string_view host = rest.substr(0, host_end);
  if (host.size() != 5 || !ascii_istarts_with(host, "login")) return refuse();
  std::string_view query;
  if (host_end != std::string_view::npos) {
    auto q = rest.find('?', host_end);
    if (q != std::string_view::npos) query = rest.substr(q + 1);
  }
  SignInCallback callback;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    std::string name = quarn_oauth_channel::codec::decode_component(part.substr(0, eq), quarn_oauth_channel::FormStyle::Form);
    std::string value = eq == std::string_view::npos ? std::string()
                                                     : quarn_oauth_channel::codec::decode_component(
                                                           part.substr(eq + 1), quarn_oauth_channel::FormStyle::Form);
    if (name == "code" && !callback.code) callback.code = value;
    if (name == "state" && !callback.state) callback.state = value;
  }
  return callback;
}

namespace channel {

namespace {

struct PendingSignIn {
  std::string verifier;
  std::string identity_url;
  std::string state;
  std::uint64_t epoch = 0;
  std::uint64_t sequence = 0;
};

constexpr std::size_t kMaxPending = 50;
constexpr std::size_t kMaxRedeemed = 32;

std::mutex lists_mutex;
std::vector<std::pair<std::string, PendingSignIn>> pending;
std::vector<std::string> redeemed;
std::uint64_t next_sequence = 0;

std::string authorize_url(const std::string& identity, const std::string& challenge, const std::string& state,
                          const std::optional<std::pair<std::string, std::string>>& extra, bool with_redirect) {
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"client_id", std::string(kClientId)}, {"response_type", "code"},        {"code_challenge", challenge},
      {"code_challenge_method", "S256"},     {"locale", authorize_locale()}, {"state", state}};
  if (extra) pairs.push_back(*extra);
  if (with_redirect) pairs.emplace_back("redirect_uri", std::string(kRedirect));
  return identity + "/v1/oauth2/authorize?" +
         quarn_oauth_channel::codec::encode_form(pairs, quarn_oauth_channel::FormStyle::Form);
}

struct Registered {
  std::string identity;
  std::string state;
  std::string challenge;
};

std::expected<Registered, AuthError> register_pending() {
  auto identity = quarn_cloud_config::identity_url();
  if (!identity) return std::unexpected(auth_error(AuthErrorKind::ConfigDir, identity.error().detail));
  auto state_bytes = quarn_store::random_bytes(16);
  if (!state_bytes) return std::unexpected(auth_error(AuthErrorKind::Invalid, state_bytes.error().message));
  auto verifier_bytes = quarn_store::random_bytes(64);
  if (!verifier_bytes) return std::unexpected(auth_error(AuthErrorKind::Invalid, verifier_bytes.error().message));
  std::string state = foundation::base64url_encode(*state_bytes);
  std::string verifier = foundation::base64url_encode(*verifier_bytes);
  std::string challenge = foundation::base64url_encode(quarn_oauth_channel::codec::sha256(verifier));
  {
    std::lock_guard lock(lists_mutex);
    PendingSignIn entry{verifier, *identity, state, session::sign_out_epoch(), next_sequence++};
    auto same = std::find_if(pending.begin(), pending.end(), [&](const auto& p) { return p.first == state; });
    if (same != pending.end()) same->second = std::move(entry);
    else pending.emplace_back(state, std::move(entry));
    while (pending.size() > kMaxPending) pending.erase(pending.begin());
  }
  return Registered{*identity, state, challenge};
}

void put_back(PendingSignIn entry) {
  std::lock_guard lock(lists_mutex);
  if (session::sign_out_epoch() != entry.epoch) return;
  auto same = std::find_if(pending.begin(), pending.end(), [&](const auto& p) { return p.first == entry.state; });
  if (same != pending.end()) return;
  auto later = std::find_if(pending.begin(), pending.end(), [&](const auto& p) { return p.second.sequence > entry.sequence; });
  std::string state = entry.state;
  pending.insert(later, {state, std::move(entry)});
  while (pending.size() > kMaxPending) pending.erase(pending.begin());
}

void forget_code(const std::string& code) {
  std::lock_guard lock(lists_mutex);
  std::erase(redeemed, code);
}

// The sign-out gate, then the session lock; listeners after unlocking.
std::expected<void, AuthError> commit(std::uint64_t epoch, const TokenSet& tokens, const std::optional<UserProfile>& profile) {
  return profile ? session::complete_sign_in(epoch, tokens, *profile)
                 : session::complete_sign_in_without_profile(epoch, tokens);
}

}  // namespace

namespace detail {

void drop_pending_before(std::uint64_t epoch) {
  std::lock_guard lock(lists_mutex);
  std::erase_if(pending, [&](const auto& p) { return p.second.epoch < epoch; });
}

}  // namespace detail

std::string authorize_locale() {
  static const char* locales[] = {"de_DE", "en_US", "es_ES", "fr_FR", "ja_JP",
                                  "ko_KR", "pt_BR", "ru_RU", "zh_CN", "zh_TW"};
  return locales[std::min<std::size_t>(quarn_i18n::current_locale_index(), 9)];
}

std::expected<SignInStart, AuthError> begin_browser_sign_in(std::optional<std::pair<std::string, std::string>> extra) {
  auto registered = register_pending();
  if (!registered) return std::unexpected(registered.error());
  return SignInStart{authorize_url(registered->identity, registered->challenge, registered->state, extra, true),
                     registered->state};
}

std::expected<SignInStart, AuthError> begin_sign_in() { return begin_browser_sign_in(std::nullopt); }
std::expected<SignInStart, AuthError> begin_sign_up() {
  return begin_browser_sign_in(std::pair<std::string, std::string>{"is_reg", "true"});
}

std::expected<SignInStart, AuthError> begin_switch_account() {
  auto registered = register_pending();
  if (!registered) return std::unexpected(registered.error());
  std::string authorize = authorize_url(registered->identity, registered->challenge, registered->state, std::nullopt, false);
  std::string url = registered->identity + "/v1/oauth2/end-session?" +
                    quarn_oauth_channel::codec::encode_form(
                        {{"client_id", std::string(kClientId)}, {"post_logout_redirect_uri", authorize}},
                        quarn_oauth_channel::FormStyle::Form);
  return SignInStart{url, registered->state};
}

bool is_pending_sign_in_callback(std::string_view link) {
  auto callback = parse_sign_in_callback(link);
  if (!callback || !callback->code || callback->code->size() > kMaxCode || !callback->state) return false;
  std::lock_guard lock(lists_mutex);
  return std::any_of(pending.begin(), pending.end(), [&](const auto& p) { return p.first == *callback->state; });
}

TokenSet token_set_from_response(const quarn_oauth_channel::TokenResponse& response) {
  std::int64_t now = session::state::now_ms();
  std::string text = response.expires_in;
  auto first = text.find_first_not_of(" \t\r\n"), last = text.find_last_not_of(" \t\r\n");
  text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  char* end = nullptr;
  double seconds = text.empty() ? std::nan("") : std::strtod(text.c_str(), &end);
  if (end != nullptr && *end != '\0') seconds = std::nan("");
  std::int64_t access;
  if (std::isnan(seconds)) {
    access = now - 60000;
  } else {
    double ms = std::trunc(seconds * 1000);
    std::int64_t span = ms >= 9223372036854775807.0 ? std::numeric_limits<std::int64_t>::max()
                        : ms <= -9223372036854775808.0 ? std::numeric_limits<std::int64_t>::min()
                                                       : static_cast<std::int64_t>(ms);
    std::int64_t sum;
    if (__builtin_add_overflow(now, span, &sum)) sum = span > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    access = sum - 60000;
  }
  return TokenSet{response.access_token, response.refresh_token, access, now + 2591940000};
}

std::expected<void, AuthError> complete_browser_sign_in(std::string_view link) {
  auto callback = parse_sign_in_callback(link);
  if (!callback) return std::unexpected(callback.error());
  if (!callback->code)
    return std::unexpected(auth_error(AuthErrorKind::Invalid, "the sign-in callback is missing its authorization code"));
  const std::string code = *callback->code;
  if (code.size() > kMaxCode)
    return std::unexpected(auth_error(AuthErrorKind::Invalid, "the authorization code in the sign-in callback is too long"));
  {
    std::unique_lock lock(lists_mutex);
    if (std::find(redeemed.begin(), redeemed.end(), code) != redeemed.end()) {
      lock.unlock();
      if (session::is_signed_in()) return {};
      return std::unexpected(auth_error(AuthErrorKind::Session, "that sign-in callback was already handled"));
    }
    redeemed.push_back(code);
    while (redeemed.size() > kMaxRedeemed) redeemed.erase(redeemed.begin());
  }
  // From here on every failure gives the code back, so the link can be retried.
  auto fail = [&](AuthError error) -> std::expected<void, AuthError> {
    forget_code(code);
    return std::unexpected(std::move(error));
  };
  if (!callback->state) return fail(auth_error(AuthErrorKind::Invalid, "the sign-in callback carries no state"));
  std::optional<PendingSignIn> taken;
  {
    std::lock_guard lock(lists_mutex);
    auto found = std::find_if(pending.begin(), pending.end(), [&](const auto& p) { return p.first == *callback->state; });
    if (found != pending.end()) {
      taken = std::move(found->second);
      pending.erase(found);
    }
  }
  if (!taken)
    return fail(auth_error(AuthErrorKind::Session, "the sign-in callback does not match any in-flight sign-in"));
  PendingSignIn entry = std::move(*taken);

  auto response = send_auth_request("POST", entry.identity_url + "/v1/oauth2/token",
                                    {{"Content-Type", "application/x-www-form-urlencoded"}},
                                    quarn_oauth_channel::codec::encode_form({{"redirect_uri", std::string(kRedirect)},
                                                                            {"code_verifier", entry.verifier},
                                                                            {"code", code},
                                                                            {"client_id", std::string(kClientId)},
                                                                            {"grant_type", "authorization_code"}},
                                                                           quarn_oauth_channel::FormStyle::Form));
  std::optional<AuthError> token_error;
  std::optional<quarn_oauth_channel::TokenResponse> tokens;
  if (!response) {
    token_error = response.error();
  } else if (response->status < 200 || response->status > 299) {
    token_error = auth_error(AuthErrorKind::Service, "the sign-in token exchange failed");
  } else if (auto read = quarn_oauth_channel::codec::read_token_response(response->body); !read) {
    // A body that is not UTF-8 does not parse as JSON either.
    token_error = auth_error(AuthErrorKind::Service,
                             read.error().kind == quarn_oauth_channel::ChannelErrorKind::TokenExchangeFailed
                                 ? "the sign-in token exchange failed"
                                 : "failed to create auth tokens");
  } else {
    tokens = *read;
  }
  if (token_error) {
    put_back(std::move(entry));
    return fail(*token_error);
  }
  TokenSet set = token_set_from_response(*tokens);
  auto profile = fetch_user_profile(set.access_token);
  if (!profile) {
    seam::log_line("sign-in: profile fetch failed: " + quarn_store::redact(profile.error().text()));
    auto committed = commit(entry.epoch, set, std::nullopt);
    if (!committed) return fail(committed.error());
    return fail(profile.error());
  }
  auto committed = commit(entry.epoch, set, *profile);
  if (!committed) return fail(committed.error());
  broker::adopt_credential(set, *profile);
  session::state::sign_in_analytics();
  return {};
}

}  // namespace channel
}  // namespace quarn_auth
