#include <mutex>

#include "broker_internal.hpp"
#include "quarn_accounts/accounts.hpp"
#include "quarn_auth/account.hpp"
#include "quarn_auth/seam.hpp"
#include "quarn_oauth_channel/codec.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_auth::broker {

namespace {

std::mutex session_mutex;
std::optional<BrokerSession> session;

std::int64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

// An error of the restore and its chain of causes.
struct RestoreError {
  std::string message;
  std::vector<std::string> causes;
};

bool has_pending_sign_out(std::string_view key) {
  auto dir = quarn_store::app_config_dir();
  if (!dir) return false;
  auto doc = quarn_store::read_document_value(*dir, "broker-sign-out-tombstones");
  if (!doc || !doc->is_object()) return false;
  auto keys = doc->find("foreignKeys");
  if (keys == doc->end() || !keys->is_array()) return false;
  for (const auto& entry : *keys)
    if (entry.is_string() && entry.get_ref<const std::string&>() == key) return true;
  return false;
}

}  // namespace

void set_broker_session(std::optional<BrokerSession> value) {
  std::lock_guard lock(session_mutex);
  session = std::move(value);
}

std::optional<std::string> broker_session_account() {
  std::lock_guard lock(session_mutex);
  if (!session) return std::nullopt;
  return session->account;
}

bool has_broker_session() {
  std::lock_guard lock(session_mutex);
  return session.has_value();
}

std::optional<std::string> cached_broker_token() {
  std::lock_guard lock(session_mutex);
  if (!session || now_ms() >= session->expires_at) return std::nullopt;
  return session->access_token;
}

std::expected<qb::AuthAccount, AuthError> store_broker_account(const qb::AuthAccount& account,
                                                               const qb::AuthTokenResult& token) {
  if (!is_safe_identifier(account.account))
    return std::unexpected(auth_error(AuthErrorKind::Invalid, "refusing to store broker account: invalid foreignKey"));
  auto conn = open_account_directory();
  if (!conn) return std::unexpected(conn.error());
  quarn_accounts::AccountRecord record{account.account,
                                       account.name.value_or(""),
                                       account.email.value_or(""),
                                       account.primaryOrg.value_or(""),
                                       quarn_oauth_channel::compliance_key(account.account),
                                       account.createdAt.value_or(""),
                                       false};
  if (auto r = quarn_accounts::upsert_account(*conn, record); !r) return std::unexpected(from_accounts_error(r.error()));
  if (auto r = quarn_accounts::set_active_account(*conn, quarn_accounts::kConsumer, account.account); !r)
    return std::unexpected(from_accounts_error(r.error()));
  set_broker_session(BrokerSession{account.account, token.accessToken, token.expiresAtUnixMs});
  clear_sign_out_tombstone(account.account);
  return account;
}

namespace detail {

void restore_session_at_boot(const Connector& connect) {
  using Clock = std::chrono::steady_clock;
  auto started = Clock::now();
  auto fail = [](RestoreError error) {
    std::string text = error.message;
    for (const auto& cause : error.causes) text += ": " + cause;
    seam::log_line("auth: no broker session to restore at boot: " + redact_detail(text));
  };

  auto t0 = Clock::now();
  auto client = connect();
  auto connect_time = Clock::now() - t0;
  if (!client)
    return fail({"Vorna auth broker: could not connect to restore a session", {client.error().text()}});

  t0 = Clock::now();
  auto accounts = qb::broker_client_accounts(*client);
  auto accounts_time = Clock::now() - t0;
  if (!accounts) return fail({"Vorna auth broker: listing accounts failed", {accounts.error().text()}});

  const qb::AuthAccount* active = nullptr;
  for (const auto& account : *accounts) {
    if (account.isActive) {
      active = &account;
      break;
    }
  }
  if (active == nullptr) return fail({"no active broker account to restore", {}});
  if (has_pending_sign_out(active->account))
    return fail({"Vorna auth broker: this account has a pending sign-out; refusing to restore it", {}});

  t0 = Clock::now();
  auto token = qb::broker_client_get_token(*client, std::nullopt, std::nullopt);
  auto token_time = Clock::now() - t0;
  if (!token) return fail({"Vorna auth broker: minting a restore token failed", {token.error().text()}});

  seam::log_line("auth: broker session restore -- connect " + format_duration(connect_time) + ", accounts() " +
                 format_duration(accounts_time) + ", get_token() " + format_duration(token_time) + ", total " +
                 format_duration(Clock::now() - started));
  auto stored = store_broker_account(*active, *token);
  if (!stored) return fail({stored.error().message, stored.error().causes});
}

}  // namespace detail

void restore_session_at_boot() { detail::restore_session_at_boot([] { return connect(); }); }

}  // namespace quarn_auth::broker
