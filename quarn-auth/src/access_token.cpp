#include <cmath>
#include <limits>

#include "quarn_accounts/accounts.hpp"
#include "quarn_auth/account.hpp"
#include "quarn_auth/broker.hpp"
#include "quarn_auth/request.hpp"
#include "quarn_cloud_config/urls.hpp"
#include "quarn_store/encoding.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/redact.hpp"
#include "quarn_token_store/token_store.hpp"
#include "session_state.hpp"
#include "token_backend.hpp"

namespace quarn_auth::session {

namespace qa = quarn_accounts;

namespace {

constexpr std::int64_t kClockSkew = 60000;
constexpr std::int64_t kGrantLifetime = 2592000000;

AuthError session_error(std::string message) { return auth_error(AuthErrorKind::Session, std::move(message)); }

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_sub_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return out;
}
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

RefreshError failed(AuthError error) { return RefreshError{RefreshError::Kind::Failed, 0, std::move(error)}; }

// The grant a slot holds now; any failure counts as none.
std::optional<std::string> slot_grant(std::string_view key) {
  auto secret = state::token_backend().read(state::kService, state::slot_of(key));
  if (!secret || !*secret) return std::nullopt;
  auto parsed = quarn_store::parse_json(**secret);
  if (!parsed) return std::nullopt;
  return refresh_token_of(*parsed);
}

void log_rejection_step(int step, std::uint16_t status) {
  static const char* texts[] = {
      "auth: refresh was rejected, but a peer had rotated the shared grant; retrying once with the stored pair",
      "auth: the rotated grant was rejected too (HTTP {}); ending the session",
      "auth: the shared slot still holds the grant HTTP {} rejected (or reports no session); ending the session",
      "auth: refresh was rejected, but the shared auth state could not be re-read; keeping the session",
      "auth: refresh was rejected, but another account is active now; keeping the session",
  };
  std::string text = texts[step];
  if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, std::to_string(status));
  state::log(text);
}

std::expected<std::string, AuthError> broker_branch_or_continue(bool& handled) {
  handled = true;
  if (auto cached = broker::cached_broker_token()) return *cached;
  auto outcome = broker::refresh_broker_token();
  using Kind = broker::BrokerRefreshOutcome::Kind;
  switch (outcome.kind) {
    case Kind::Refreshed: return outcome.value;
    case Kind::Transient:
      return std::unexpected(auth_error(AuthErrorKind::Broker, "Vorna auth broker token refresh failed transiently"));
    case Kind::NotBrokerSession: handled = false; return std::string();
    case Kind::AccountGone: break;
  }
  const std::string& gone = outcome.value;
  bool still_active = false;
  if (auto conn = open_account_directory_read_only(); conn && *conn) {
    auto pointer = qa::active_pointer(**conn, qa::kConsumer);
    if (pointer && pointer->state == qa::ActivePointer::State::Absent) pointer = qa::active_pointer(**conn, qa::kSharedConsumer);
    still_active = pointer && pointer->is_selected() && pointer->key == gone;
  }
  if (still_active) {
    if (auto cleared = clear_session(); !cleared)
      state::log("auth: broker-reported sign-out cleanup failed: " + quarn_store::redact(cleared.error().text()));
    std::lock_guard lock(state::expired_notice_mutex());
    if (!state::expired_notice()) state::expired_notice() = gone;
  } else {
    state::log("auth: dropping a broker sign-out signal for a session that is no longer active");
  }
  return std::unexpected(session_error("session expired"));
}

}  // namespace

std::expected<std::string, AuthError> access_token() {
  bool handled = false;
  auto brokered = broker_branch_or_continue(handled);
  if (handled) return brokered;

  auto session = load_session();
  if (!session) return std::unexpected(session.error());
  if (!*session) return std::unexpected(session_error("not signed in"));
  if (state::now_ms() < (*session)->record.accessTokenExpiration) return (*session)->record.accessToken;

  // One refresh at a time in this process; later callers find its result.
  std::lock_guard refresh(state::refresh_lock());
  std::uint64_t epoch, generation;
  {
    std::lock_guard lock(state::session_lock());
    epoch = state::epoch().load();
    generation = state::generation().load();
    session = load_session();
  }
  if (!session) return std::unexpected(session.error());
  if (!*session) return std::unexpected(session_error("not signed in"));
  const StoredSession& current = **session;
  std::int64_t now = state::now_ms();
  if (now < current.record.accessTokenExpiration) return current.record.accessToken;

  std::string grant = current.record.refreshToken.value_or("");
  std::int64_t expiry = current.record.refreshToken ? current.record.refreshTokenExpiration : 0;
  if (!grant.empty() && now < expiry) {
    auto refreshed = refresh_session(current, epoch, generation);
    if (refreshed) return *refreshed;
    if (refreshed.error().kind == RefreshError::Kind::Failed) return std::unexpected(refreshed.error().error);
    std::uint16_t status = refreshed.error().status;
    std::int64_t written = saturating_add(saturating_sub(expiry, kGrantLifetime), kClockSkew);
    state::log("auth: the token refresh was rejected with HTTP " + std::to_string(status) +
               " (the presented grant was written " + std::to_string(saturating_sub(state::now_ms(), written)) +
               " ms ago)");
    return recover_rejected_refresh(current.key, grant, status, epoch, generation);
  }
  std::int64_t lapsed = current.record.refreshToken ? saturating_sub(now, expiry) : now;
  state::log(std::string("auth: ending the session without a refresh attempt (stored refresh grant present: ") +
             (grant.empty() ? "false" : "true") + ", refresh expiry lapsed " + std::to_string(lapsed) + " ms ago)");
  end_rejected_session(current.key, grant);
  return std::unexpected(session_error("session expired"));
}

std::expected<std::string, RefreshError> refresh_session(const StoredSession& session, std::uint64_t epoch,
                                                         std::uint64_t generation) {
  auto base = quarn_cloud_config::core_url();
  if (!base) return std::unexpected(failed(auth_error(AuthErrorKind::ConfigDir, base.error().detail)));
  std::string url = *base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/api/login/refresh";
  std::string body = quarn_token_store::refresh_request_body(session.record.refreshToken.value_or(""));

  auto response = send_auth_request("POST", url, {{"Content-Type", "application/json"}}, body);
  if (!response) return std::unexpected(failed(response.error()));
  std::uint16_t status = response->status;
  if (status == 400 || status == 401 || status == 403 || status == 404)
    return std::unexpected(RefreshError{RefreshError::Kind::Rejected, status, {}});
  if (status < 200 || status > 299)
    return std::unexpected(failed(auth_error(AuthErrorKind::Service, "token refresh failed (HTTP " + std::to_string(status) + ")")));
  auto value = quarn_store::parse_json(response->body);
  if (!value) return std::unexpected(failed(auth_error(AuthErrorKind::Service, "the token refresh response was invalid")));
  auto text = [&](const char* name) -> std::string {
    if (!value->is_object()) return {};
    auto it = value->find(name);
    return it != value->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string access = text("access_token"), refresh = text("refresh_token");
  if (access.empty() || refresh.empty())
    return std::unexpected(failed(auth_error(AuthErrorKind::Service, "the token refresh response is missing tokens")));
  double expires_in = 0;
  if (auto it = value->find("expires_in"); it != value->end()) {
    if (it->is_number()) {
      expires_in = it->get<double>();
    } else if (it->is_string()) {
      std::string s = it->get<std::string>();
      auto first = s.find_first_not_of(" \t\r\n"), last = s.find_last_not_of(" \t\r\n");
      s = first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
      char* end = nullptr;
      double parsed = s.empty() ? 0 : std::strtod(s.c_str(), &end);
      expires_in = (end != nullptr && *end == '\0') ? parsed : 0;
    }
  }
  if (!std::isfinite(expires_in) || expires_in <= 0)
    return std::unexpected(failed(auth_error(AuthErrorKind::Service, "the token refresh response had an invalid expiration")));
  double b = static_cast<double>(state::now_ms()) - static_cast<double>(kClockSkew);
  double access_expiry = std::trunc(expires_in * 1000 + b);
  double refresh_expiry = std::trunc(b + static_cast<double>(kGrantLifetime));
  std::string record = quarn_token_store::token_record_json(access, access_expiry, refresh, refresh_expiry,
                                                       session.record.refreshTokenFamilyId, session.record.refreshTokenGeneration);
  const std::string& key = session.key;
  const std::string presented = session.record.refreshToken.value_or("");

  std::unique_lock lock(state::session_lock());
  auto active = try_active_identity();
  if (!active) return std::unexpected(failed(active.error()));
  bool current = *active && **active == key && state::epoch().load() == epoch && state::generation().load() == generation;
  auto ended = [] { return std::unexpected(failed(session_error("the session ended while its token refresh was in flight"))); };

  if (!current) {
    // Another program may still use the identity with the grant we presented.
    auto conn = open_account_directory_read_only();
    if (!conn) return std::unexpected(failed(conn.error()));
    if (!*conn) return ended();
    auto elsewhere = qa::is_active_elsewhere(**conn, key, qa::kConsumer);
    if (!elsewhere) return std::unexpected(failed(from_accounts_error(elsewhere.error())));
    if (!*elsewhere) return ended();
    auto secret = state::token_backend().read(state::kService, state::slot_of(key));
    if (!secret) return std::unexpected(failed(auth_error(AuthErrorKind::CredentialStore, secret.error().message)));
    if (!*secret) return ended();
    auto parsed = quarn_store::parse_json(**secret);
    if (!parsed || refresh_token_of(*parsed) != std::optional<std::string>(presented)) return ended();
  }

  auto stored = store_session_record(key, record);
  if (stored) {
    forget_unsaved_refresh(key);
    if (current) return access;
    auto again = try_active_identity();
    if (!again) return std::unexpected(failed(again.error()));
    if (*again && **again == key) return ended();
    auto conn = open_account_directory_read_only();
    if (!conn) return std::unexpected(failed(conn.error()));
    if (*conn) {
      auto elsewhere = qa::is_active_elsewhere(**conn, key, qa::kConsumer);
      if (!elsewhere) return std::unexpected(failed(from_accounts_error(elsewhere.error())));
      if (*elsewhere) return ended();
    }
    auto secret = state::token_backend().read(state::kService, state::slot_of(key));
    if (!secret) return std::unexpected(failed(auth_error(AuthErrorKind::CredentialStore, secret.error().message)));
    if (*secret && **secret == record) {
      if (auto removed = state::token_backend().remove(state::kService, state::slot_of(key)); !removed)
        return std::unexpected(failed(auth_error(AuthErrorKind::CredentialStore, removed.error().message)));
    }
    return ended();
  }
  if (!current) return std::unexpected(failed(stored.error()));
  state::log("auth: the refreshed session could not be saved; keeping it for this run: " +
             quarn_store::redact(stored.error().text()));
  remember_unsaved_refresh(key, presented, record, slot_grant(key));
  return access;
}

SharedSlotVerdict classify_shared_slot(std::string_view key, std::string_view refused_grant, const ReReadOutcome& reread,
                                       std::int64_t now_ms) {
  if (!reread) return {SharedSlotVerdictKind::Unreadable, std::nullopt};
  if (!*reread) return {SharedSlotVerdictKind::EndSession, std::nullopt};
  const StoredSession& stored = **reread;
  if (!key.empty() && stored.key != key) return {SharedSlotVerdictKind::OtherAccount, std::nullopt};
  if (now_ms < stored.record.accessTokenExpiration) return {SharedSlotVerdictKind::UseStored, stored};
  const auto& grant = stored.record.refreshToken;
  if (grant && !grant->empty() && now_ms < stored.record.refreshTokenExpiration && *grant != refused_grant)
    return {SharedSlotVerdictKind::RetryRotated, stored};
  return {SharedSlotVerdictKind::EndSession, std::nullopt};
}

std::expected<std::string, AuthError> recover_rejected_refresh(std::string_view key, std::string_view refused_grant,
                                                               std::uint16_t status, std::uint64_t epoch,
                                                               std::uint64_t generation) {
  ReReadOutcome reread = std::optional<StoredSession>{};
  {
    std::lock_guard lock(state::session_lock());
    auto active = try_active_identity();
    if (!active) {
      reread = std::unexpected(active.error());
    } else if (*active && **active == key && state::epoch().load() == epoch && state::generation().load() == generation) {
      reread = load_session();
    } else {
      return std::unexpected(
          session_error("the session changed while its rejected token refresh was in flight; keeping the new session"));
    }
  }
  auto verdict = classify_shared_slot(key, refused_grant, reread, state::now_ms());
  return settle_rejected_refresh(verdict, key, refused_grant, status, epoch, generation, session_hooks());
}

SharedSlotHooks session_hooks() {
  return {.refresh = refresh_session, .end_session = end_rejected_session, .log_step = log_rejection_step};
}

std::expected<std::string, AuthError> settle_rejected_refresh(const SharedSlotVerdict& verdict, std::string_view key,
                                                              std::string_view refused_grant, std::uint16_t status,
                                                              std::uint64_t epoch, std::uint64_t generation,
                                                              const SharedSlotHooks& hooks) {
  switch (verdict.kind) {
    case SharedSlotVerdictKind::UseStored: return verdict.stored->record.accessToken;
    case SharedSlotVerdictKind::RetryRotated: {
      hooks.log_step(0, status);
      auto retried = hooks.refresh(*verdict.stored, epoch, generation);
      if (retried) return *retried;
      if (retried.error().kind == RefreshError::Kind::Failed) return std::unexpected(retried.error().error);
      hooks.log_step(1, retried.error().status);
      hooks.end_session(verdict.stored->key, verdict.stored->record.refreshToken.value_or(""));
      return std::unexpected(session_error("session expired"));
    }
    case SharedSlotVerdictKind::EndSession:
      hooks.log_step(2, status);
      hooks.end_session(key, refused_grant);
      return std::unexpected(session_error("session expired"));
    case SharedSlotVerdictKind::Unreadable:
      hooks.log_step(3, status);
      return std::unexpected(session_error(
          "token refresh was rejected, but the shared auth state could not be re-read; keeping the session"));
    case SharedSlotVerdictKind::OtherAccount:
      hooks.log_step(4, status);
      return std::unexpected(session_error("session expired"));
  }
  return std::unexpected(session_error("session expired"));
}

void end_rejected_session(std::string_view key, std::string_view grant) {
  auto stored = read_stored_session();
  bool same = false;
  if (stored && *stored && (*stored)->first == key) same = refresh_token_of((*stored)->second).value_or("") == grant;
  if (!same) {
    state::log("auth: dropping a terminal refresh rejection for a session that is no longer active");
    return;
  }
  if (auto cleared = clear_session(); !cleared) state::log("sign-out failed: " + quarn_store::redact(cleared.error().text()));
  std::lock_guard lock(state::expired_notice_mutex());
  if (!state::expired_notice()) state::expired_notice() = std::string(key);
}

}  // namespace quarn_auth::session
