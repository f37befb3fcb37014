#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quarn_auth/error.hpp"
#include "quarn_auth/records.hpp"
#include "quarn_store/json.hpp"
#include "quarn_token_store/token_store.hpp"

// This program's own sign-in: the tokens of one identity in the OS
// credential store, its row in the account directory and the pointer that
// says which identity this program uses. Nothing is cached: every read goes
// to the directory and the credential store, so another program's writes are
// seen at the next call.
namespace quarn_auth::session {

struct StoredSession {
  quarn_token_store::TokenRecord record;
  std::string key;
};

inline constexpr std::string_view kDefaultIdentity = "__default__";

// Reading the session.
std::expected<std::optional<std::pair<std::string, quarn_store::Json>>, AuthError> read_stored_session();
std::expected<std::optional<StoredSession>, AuthError> load_session();
std::expected<std::optional<std::string>, AuthError> try_active_identity();
std::optional<std::string> active_identity();
bool is_signed_in();
std::optional<std::pair<std::int64_t, std::int64_t>> token_expirations();

// Writing it.
std::expected<void, AuthError> store_session_record(std::string_view key, std::string_view record_text);
// The caller holds the session lock (the commits below take it).
std::expected<void, AuthError> store_signed_in_session(const TokenSet& tokens, const std::optional<UserProfile>& profile);
std::expected<void, AuthError> complete_sign_in(std::uint64_t epoch, const TokenSet& tokens, const UserProfile& profile);
std::expected<void, AuthError> complete_sign_in_without_profile(std::uint64_t epoch, const TokenSet& tokens);
std::uint64_t sign_out_epoch();

// Listeners, called in registration order on the calling thread, never
// while the session lock is held.
void on_signed_in(void (*listener)());
void on_signed_out(void (*listener)());
void notify_signed_in();
void notify_signed_out();

// The refreshed record that could not be stored, kept for this run.
std::optional<quarn_store::Json> unsaved_refresh_for(std::string_view key, const std::optional<quarn_store::Json>& slot);
void forget_unsaved_refresh(std::string_view key);
void clear_unsaved_refresh();
void remember_unsaved_refresh(std::string_view key, std::string_view presented, std::string_view record_text,
                              const std::optional<std::string>& slot_grant);

// Sign-out.
void begin_sign_out();
std::expected<void, AuthError> clear_session();
void end_sign_out();

// Access token and refresh.
std::expected<std::string, AuthError> access_token();
struct RefreshError {
  enum class Kind : std::uint8_t { Rejected, Failed };
  Kind kind = Kind::Failed;
  std::uint16_t status = 0;  // Rejected
  AuthError error;           // Failed
};
std::expected<std::string, RefreshError> refresh_session(const StoredSession& session, std::uint64_t epoch,
                                                         std::uint64_t generation);
std::optional<std::string> refresh_token_of(const quarn_store::Json& value);

// The token of the services gateway, exchanged for the access token and
// reused for the active identity until a minute before it expires. Blocks;
// background threads only.
std::expected<std::string, AuthError> gateway_token();

// Rejected refreshes.
enum class SharedSlotVerdictKind : std::uint8_t { Unreadable, EndSession, OtherAccount, UseStored, RetryRotated };
struct SharedSlotVerdict {
  SharedSlotVerdictKind kind = SharedSlotVerdictKind::EndSession;
  std::optional<StoredSession> stored;
};
using ReReadOutcome = std::expected<std::optional<StoredSession>, AuthError>;
SharedSlotVerdict classify_shared_slot(std::string_view key, std::string_view refused_grant, const ReReadOutcome& reread,
                                       std::int64_t now_ms);
// How a verdict is carried out: the refresh, the end of a session and the
// five log lines (step 0 to 4, with the status where the line has one).
struct SharedSlotHooks {
  std::function<std::expected<std::string, RefreshError>(const StoredSession&, std::uint64_t epoch,
                                                         std::uint64_t generation)>
      refresh;
  std::function<void(std::string_view key, std::string_view grant)> end_session;
  std::function<void(int step, std::uint16_t status)> log_step;
};
SharedSlotHooks session_hooks();
std::expected<std::string, AuthError> settle_rejected_refresh(const SharedSlotVerdict& verdict, std::string_view key,
                                                              std::string_view refused_grant, std::uint16_t status,
                                                              std::uint64_t epoch, std::uint64_t generation,
                                                              const SharedSlotHooks& hooks);
std::expected<std::string, AuthError> recover_rejected_refresh(std::string_view key, std::string_view refused_grant,
                                                               std::uint16_t status, std::uint64_t epoch,
                                                               std::uint64_t generation);
void end_rejected_session(std::string_view key, std::string_view grant);
// The window takes the identity whose session ended (reading clears it).
std::optional<std::string> take_expired_session_notice();

}  // namespace quarn_auth::session
