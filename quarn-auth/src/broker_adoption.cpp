#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "broker_internal.hpp"
#include "quarn_auth/seam.hpp"
#include "quarn_oauth_channel/codec.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_auth::broker {

// Operations on one account take tickets and run in ticket order; a
// tombstone is removed only by the operation that is still the latest.
struct AccountGate {
  std::mutex ticket_mutex;
  std::uint64_t tickets = 0;
  std::mutex turn_mutex;
  std::condition_variable turn;
  std::uint64_t serving = 0;
};

namespace {

constexpr std::string_view kTombstones = "broker-sign-out-tombstones";

using Json = quarn_store::Json;

std::vector<std::string> tombstone_keys(const std::optional<Json>& current) {
  std::vector<std::string> keys;
  if (!current || !current->is_object()) return keys;
  auto list = current->find("foreignKeys");
  if (list == current->end() || !list->is_array()) return keys;
  for (const auto& entry : *list)
    if (entry.is_string()) keys.push_back(entry.get<std::string>());
  return keys;
}

std::expected<void, quarn_store::StoreError> rewrite_tombstones(const std::filesystem::path& dir, std::string_view key,
                                                                bool add) {
  return quarn_store::update_document(dir, kTombstones, [&](std::optional<Json> current) -> quarn_store::ChangeResult {
    auto keys = tombstone_keys(current);
    if (add) {
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.emplace_back(key);
    } else {
      std::erase(keys, std::string(key));
    }
    Json doc = Json::object();
    doc["foreignKeys"] = keys;
    return std::optional<Json>(std::move(doc));
  });
}

// Takes a ticket, adding the tombstone under the ticket mutex for a
// sign-out, then waits for the turn.
std::uint64_t take_turn(AccountGate& gate, std::optional<std::string_view> tombstone_for) {
  std::uint64_t ticket;
  {
    std::lock_guard lock(gate.ticket_mutex);
    if (tombstone_for) {
      if (auto dir = quarn_store::app_config_dir()) (void)add_sign_out_tombstone(*dir, *tombstone_for);
    }
    ticket = gate.tickets++;
  }
  std::unique_lock lock(gate.turn_mutex);
  gate.turn.wait(lock, [&] { return gate.serving == ticket; });
  return ticket;
}

bool clear_tombstone_if_latest(AccountGate& gate, std::uint64_t ticket, std::string_view key) {
  std::lock_guard lock(gate.ticket_mutex);
  if (gate.tickets != ticket + 1) return false;
  clear_sign_out_tombstone(key);
  return true;
}

void end_turn(AccountGate& gate) {
  {
    std::lock_guard lock(gate.turn_mutex);
    ++gate.serving;
  }
  gate.turn.notify_all();
}

// Ends the turn on every path.
struct Turn {
  AccountGate& gate;
  std::uint64_t ticket;
  ~Turn() { end_turn(gate); }
};

}  // namespace

std::shared_ptr<AccountGate> account_gate(std::string_view foreign_key) {
  static std::mutex map_mutex;
  static std::unordered_map<std::string, std::shared_ptr<AccountGate>> gates;
  std::lock_guard lock(map_mutex);
  auto& gate = gates[std::string(foreign_key)];
  if (!gate) gate = std::make_shared<AccountGate>();
  return gate;
}

std::expected<void, quarn_store::StoreError> add_sign_out_tombstone(const std::filesystem::path& dir,
                                                                    std::string_view foreign_key) {
  return rewrite_tombstones(dir, foreign_key, true);
}

void clear_sign_out_tombstone(std::string_view foreign_key) {
  auto dir = quarn_store::app_config_dir();
  if (!dir) return;
  (void)rewrite_tombstones(*dir, foreign_key, false);
}

namespace detail {

void adopt_credential(const Connector& connect, const TokenSet& tokens, const UserProfile& user) {
  auto gate = account_gate(user.foreign_key);
  Turn turn{*gate, take_turn(*gate, std::nullopt)};
  auto client = connect();
  if (!client) {
    seam::log_line("auth: Vorna auth broker credential adoption skipped, broker unavailable: " +
                   redact_detail(client.error().text()));
    return;
  }
  qb::AuthAdoptCredentialParams params;
  params.account = user.foreign_key;
  params.accessToken = tokens.access_token;
  params.accessTokenExpiresAtUnixMs = tokens.access_expiry;
  params.refreshToken = tokens.refresh_token;
  params.refreshTokenExpiresAtUnixMs = tokens.refresh_expiry;
  params.name = user.name;
  params.email = user.email;
  params.primaryOrg = user.primary_org;
  params.complianceKey = quarn_oauth_channel::compliance_key(user.foreign_key);
  params.createdAt = user.created_at;
  auto adopted = qb::broker_client_adopt_credential(*client, params);
  qb::broker_client_close(*client);
  if (!adopted) {
    seam::log_line("auth: Vorna auth broker credential adoption did not succeed: " +
                   redact_detail(adopted.error().text()));
    return;
  }
  if (!clear_tombstone_if_latest(*gate, turn.ticket, user.foreign_key)) {
    seam::log_line("auth: Vorna auth broker credential adoption for " + redact_detail(user.foreign_key) +
                   " succeeded but was superseded before it completed; leaving broker state to the newer "
                   "operation.");
  }
}

void sign_out_account(const Connector& connect, std::string_view foreign_key) {
  auto gate = account_gate(foreign_key);
  Turn turn{*gate, take_turn(*gate, foreign_key)};
  auto client = connect();
  if (!client) {
    seam::log_line("auth: broker sign-out could not connect for this account: " + redact_detail(client.error().text()));
    return;
  }
  auto signed_out = qb::broker_client_sign_out(*client, std::string(foreign_key));
  qb::broker_client_close(*client);
  if (!signed_out) {
    seam::log_line("auth: broker sign-out did not succeed for this account: " +
                   redact_detail(signed_out.error().text()));
    return;
  }
  clear_tombstone_if_latest(*gate, turn.ticket, foreign_key);
}

BrokerRefreshOutcome refresh_broker_token(const Connector& connect) {
  auto account = broker_session_account();
  if (!account) return {BrokerRefreshOutcome::Kind::NotBrokerSession, {}};
  auto client = connect();
  if (!client) {
    seam::log_line("auth: broker token refresh could not connect: " + redact_detail(client.error().text()));
    return {BrokerRefreshOutcome::Kind::Transient, {}};
  }
  auto token = qb::broker_client_get_token(*client, std::nullopt, std::nullopt);
  qb::broker_client_close(*client);
  if (token) {
    set_broker_session(BrokerSession{*account, token->accessToken, token->expiresAtUnixMs});
    return {BrokerRefreshOutcome::Kind::Refreshed, token->accessToken};
  }
  if (token.error().error_code == -32012) {
    set_broker_session(std::nullopt);
    return {BrokerRefreshOutcome::Kind::AccountGone, *account};
  }
  seam::log_line("auth: broker token refresh failed transiently: " + redact_detail(token.error().text()));
  return {BrokerRefreshOutcome::Kind::Transient, {}};
}

}  // namespace detail

void adopt_credential(const TokenSet& tokens, const UserProfile& user) {
  detail::adopt_credential([] { return connect(); }, tokens, user);
}

void sign_out_account(std::string_view foreign_key) {
  detail::sign_out_account([] { return connect(); }, foreign_key);
}

BrokerRefreshOutcome refresh_broker_token() {
  return detail::refresh_broker_token([] { return connect(); });
}

}  // namespace quarn_auth::broker
