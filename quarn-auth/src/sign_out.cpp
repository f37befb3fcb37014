#include "pending.hpp"
#include "quarn_accounts/accounts.hpp"
#include "quarn_auth/account.hpp"
#include "quarn_auth/broker.hpp"
#include "token_backend.hpp"
#include "session_state.hpp"

namespace quarn_auth::session {

namespace qa = quarn_accounts;

void begin_sign_out() {
  {
    auto& gate = state::sign_outs();
    std::lock_guard lock(gate.mutex);
    ++gate.in_flight;
  }
  std::uint64_t epoch = state::epoch().fetch_add(1) + 1;
  channel::detail::drop_pending_before(epoch);
}

void end_sign_out() {
  auto& gate = state::sign_outs();
  {
    std::lock_guard lock(gate.mutex);
    if (gate.in_flight > 0) --gate.in_flight;
  }
  gate.changed.notify_all();
}

namespace {

// The key this program follows: its own pointer, else the shared one when
// it has none. Nothing for a tombstone or no pointer.
std::expected<std::optional<std::string>, AuthError> followed_key(const qa::Connection& conn) {
  auto pointer = qa::active_pointer(conn, qa::kConsumer);
  if (!pointer) return std::unexpected(from_accounts_error(pointer.error()));
  if (pointer->state == qa::ActivePointer::State::SignedOut) return std::optional<std::string>{};
  if (pointer->state == qa::ActivePointer::State::Absent) {
    pointer = qa::active_pointer(conn, qa::kSharedConsumer);
    if (!pointer) return std::unexpected(from_accounts_error(pointer.error()));
    if (!pointer->is_selected()) return std::optional<std::string>{};
  }
  return std::optional<std::string>(pointer->key);
}

}  // namespace

std::expected<void, AuthError> clear_session() {
  // Let a write of the session that is in progress finish first.
  { std::lock_guard lock(state::session_lock()); }
  bool held = broker::has_broker_session();
  if (auto account = broker::broker_session_account()) {
    broker::sign_out_account(*account);
    broker::set_broker_session(std::nullopt);
  }
  auto conn = open_account_directory();
  if (!conn) return std::unexpected(conn.error());
  auto first = followed_key(*conn);
  if (!first) return std::unexpected(first.error());
  if (!*first) return {};
  std::string key = **first;
  if (!held && key != kDefaultIdentity) broker::sign_out_account(key);
  state::sign_out_analytics();
  {
    std::lock_guard lock(state::session_lock());
    auto again = followed_key(*conn);
    if (!again) return std::unexpected(again.error());
    if (*again) key = **again;
    if (auto r = qa::sign_out_consumer(*conn, qa::kConsumer); !r) return std::unexpected(from_accounts_error(r.error()));
    clear_unsaved_refresh();
    state::generation().fetch_add(1);
  }
  notify_signed_out();
  auto elsewhere = qa::is_active_elsewhere(*conn, key, qa::kConsumer);
  if (!elsewhere) return std::unexpected(from_accounts_error(elsewhere.error()));
  if (*elsewhere) return {};
  std::string slot = state::slot_of(key);
  auto existing = state::token_backend().read(state::kService, slot);
  if (!existing) return std::unexpected(auth_error(AuthErrorKind::CredentialStore, existing.error().message));
  auto removed = state::token_backend().remove(state::kService, slot);
  if (!removed) return std::unexpected(auth_error(AuthErrorKind::CredentialStore, removed.error().message));
  if (*existing && !*removed)
    return std::unexpected(
        auth_error(AuthErrorKind::CredentialStore, "failed to clear auth tokens from keyring: token slot was not removed"));
  if (key != kDefaultIdentity) {
    if (auto r = delete_account_row(*conn, key); !r) return std::unexpected(r.error());
  }
  return {};
}

}  // namespace quarn_auth::session
