#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_auth/error.hpp"
#include "quarn_auth/records.hpp"
#include "quarn_auth_broker_client/client.hpp"
#include "quarn_store/error.hpp"
#include "vorna_elf_signature/keys.hpp"

// The broker side of the sign-in session: whether a sign-in is held by the
// authentication broker, the boot restore, hand-over of fresh credentials,
// broker sign-out with its durable tombstones, and token refresh.
namespace quarn_auth::broker {

struct BrokerSession {
  std::string account;
  std::string access_token;
  std::int64_t expires_at = 0;  // ms since the epoch
};

void set_broker_session(std::optional<BrokerSession> session);
std::optional<std::string> broker_session_account();
bool has_broker_session();
// The held token while the wall clock is strictly before its expiry.
std::optional<std::string> cached_broker_token();

// Adopts the broker's active account when the program has no session of its
// own. Outcome only in the log and in the broker session.
void restore_session_at_boot();
std::expected<quarn_auth_broker_client::AuthAccount, AuthError> store_broker_account(
    const quarn_auth_broker_client::AuthAccount& account, const quarn_auth_broker_client::AuthTokenResult& token);

// Connection policy.
quarn_auth_broker_client::BrokerResult<quarn_auth_broker_client::BrokerClient> connect();
bool is_available();
quarn_auth_broker_client::BrokerResult<quarn_auth_broker_client::AuthSignInBeginResult> begin_sign_in();

// Works out whether the broker's process would be trusted and logs it; the
// decision itself is the wrapped verifier's.
class ReportOnlyVerifier final : public quarn_auth_broker_client::BrokerVerifier {
 public:
  ReportOnlyVerifier(std::vector<vorna_elf_signature::TrustedSignerKey> keys,
                     std::shared_ptr<const quarn_auth_broker_client::BrokerVerifier> decision);
  std::optional<std::string> verify(const std::optional<quarn_auth_broker_client::PeerInfo>& peer) const override;

 private:
  std::vector<vorna_elf_signature::TrustedSignerKey> keys_;
  std::shared_ptr<const quarn_auth_broker_client::BrokerVerifier> decision_;
};

// Credential adoption and broker sign-out, one account's operations in the
// order they began.
void adopt_credential(const TokenSet& tokens, const UserProfile& user);
void sign_out_account(std::string_view foreign_key);
std::expected<void, quarn_store::StoreError> add_sign_out_tombstone(const std::filesystem::path& dir,
                                                                    std::string_view foreign_key);
void clear_sign_out_tombstone(std::string_view foreign_key);

struct AccountGate;
std::shared_ptr<AccountGate> account_gate(std::string_view foreign_key);

// Token refresh while a broker session is held.
struct BrokerRefreshOutcome {
  enum class Kind : std::uint8_t { NotBrokerSession, Refreshed, Transient, AccountGone };
  Kind kind = Kind::NotBrokerSession;
  std::string value;  // the new token (Refreshed) or the gone account (AccountGone)
};
BrokerRefreshOutcome refresh_broker_token();

}  // namespace quarn_auth::broker
