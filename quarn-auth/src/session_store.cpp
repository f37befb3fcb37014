#include <thread>

#include "quarn_accounts/accounts.hpp"
#include "quarn_auth/account.hpp"
#include "quarn_auth/broker.hpp"
#include "quarn_auth/seam.hpp"
#include "quarn_oauth_channel/codec.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/redact.hpp"
#include "quarn_token_store/token_store.hpp"
#include "session_state.hpp"
#include "token_backend.hpp"

namespace quarn_auth::session {

namespace qa = quarn_accounts;

namespace state {

std::mutex& session_lock() {
  static std::mutex m;
  return m;
}
std::mutex& refresh_lock() {
  static std::mutex m;
  return m;
}
std::atomic<std::uint64_t>& generation() {
  static std::atomic<std::uint64_t> g{0};
  return g;
}
std::atomic<std::uint64_t>& epoch() {
  static std::atomic<std::uint64_t> e{0};
  return e;
}
SignOutGate& sign_outs() {
  static SignOutGate gate;
  return gate;
}
std::chrono::milliseconds& sign_out_wait() {
  static std::chrono::milliseconds wait{60000};
  return wait;
}
std::optional<std::string>& expired_notice() {
  static std::optional<std::string> notice;
  return notice;
}
std::mutex& expired_notice_mutex() {
  static std::mutex m;
  return m;
}
std::mutex& unsaved_mutex() {
  static std::mutex m;
  return m;
}
std::optional<Unsaved>& unsaved() {
  static std::optional<Unsaved> value;
  return value;
}

namespace {
std::atomic<void (*)()> analytics_sign_in{nullptr};
std::atomic<void (*)()> analytics_sign_out{nullptr};
std::mutex listener_mutex;
std::vector<void (*)()> signed_in_listeners;
std::vector<void (*)()> signed_out_listeners;
}  // namespace

void sign_out_analytics() {
  if (auto hook = analytics_sign_out.load()) hook();
}
void sign_in_analytics() {
  if (auto hook = analytics_sign_in.load()) hook();
}

std::int64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

std::string slot_of(std::string_view key) { return "auth-tokens:" + std::string(key); }

void log(std::string_view message) {
  seam::log_line(message);
}

void install_hooks(void (*sign_in)(), void (*sign_out)()) {
  void (*none)() = nullptr;
  if (analytics_sign_in.compare_exchange_strong(none, sign_in)) analytics_sign_out.store(sign_out);
}

void add_listener(bool signed_in, void (*listener)()) {
  std::lock_guard lock(listener_mutex);
  (signed_in ? signed_in_listeners : signed_out_listeners).push_back(listener);
}

void notify(bool signed_in) {
  std::vector<void (*)()> copy;
  {
    std::lock_guard lock(listener_mutex);
    copy = signed_in ? signed_in_listeners : signed_out_listeners;
  }
  for (auto listener : copy) listener();
}

}  // namespace state

namespace {

AuthError keyring_error(const quarn_keyring::KeyringError& error) {
  return auth_error(AuthErrorKind::CredentialStore, error.message);
}

}  // namespace

std::expected<std::optional<std::string>, AuthError> try_active_identity() {
  auto conn = open_account_directory_read_only();
  if (!conn) return std::unexpected(conn.error());
  if (!*conn) return std::optional<std::string>{};
  auto pointer = qa::active_pointer(**conn, qa::kConsumer);
  if (!pointer) return std::unexpected(from_accounts_error(pointer.error()));
  if (pointer->state == qa::ActivePointer::State::SignedOut) return std::optional<std::string>{};
  if (pointer->state == qa::ActivePointer::State::Absent) {
    pointer = qa::active_pointer(**conn, qa::kSharedConsumer);
    if (!pointer) return std::unexpected(from_accounts_error(pointer.error()));
    if (!pointer->is_selected()) return std::optional<std::string>{};
  }
  if (!is_safe_identifier(pointer->key)) return std::optional<std::string>{};
  return std::optional<std::string>(pointer->key);
}

std::optional<std::string> active_identity() {
  auto identity = try_active_identity();
  if (!identity) return std::nullopt;
  return *identity;
}

std::expected<std::optional<std::pair<std::string, quarn_store::Json>>, AuthError> read_stored_session() {
  using Result = std::optional<std::pair<std::string, quarn_store::Json>>;
  auto identity = try_active_identity();
  if (!identity) return std::unexpected(identity.error());
  if (!*identity) return Result{};
  const std::string& key = **identity;
  auto secret = state::token_backend().read(state::kService, state::slot_of(key));
  if (!secret) return std::unexpected(keyring_error(secret.error()));
  std::optional<quarn_store::Json> value;
  if (*secret) {
    if (auto parsed = quarn_store::parse_json(**secret)) value = std::move(*parsed);
  }
  if (auto overlay = unsaved_refresh_for(key, value)) return Result(std::pair{key, std::move(*overlay)});
  if (value) return Result(std::pair{key, std::move(*value)});
  return Result{};
}

std::expected<std::optional<StoredSession>, AuthError> load_session() {
  auto stored = read_stored_session();
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::optional<StoredSession>{};
  auto record = quarn_token_store::read_token_record((*stored)->second);
  if (!record) return std::optional<StoredSession>{};
  return std::optional<StoredSession>(StoredSession{std::move(*record), (*stored)->first});
}

bool is_signed_in() {
  if (broker::has_broker_session()) return true;
  if (auto stored = read_stored_session(); stored && *stored) {
    const auto& value = (*stored)->second;
    auto user = value.is_object() ? value.find("userInfo") : value.end();
    if (value.is_object() && user != value.end() && user->is_object()) {
      auto fk = user->find("foreignKey");
      if (fk != user->end() && fk->is_string() && !fk->get_ref<const std::string&>().empty()) return true;
    }
    if (value.is_object()) {
      for (const char* member : {"refreshToken", "accessToken"}) {
        auto it = value.find(member);
        if (it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return true;
      }
    }
  }
  static std::once_flag restored;
  std::call_once(restored, [] { broker::restore_session_at_boot(); });
  return broker::has_broker_session();
}

std::optional<std::pair<std::int64_t, std::int64_t>> token_expirations() {
  auto session = load_session();
  if (!session || !*session) return std::nullopt;
  const auto& r = (*session)->record;
  return std::pair{r.accessTokenExpiration, r.refreshToken ? r.refreshTokenExpiration : 0};
}

std::expected<void, AuthError> store_session_record(std::string_view key, std::string_view record_text) {
  std::string slot = state::slot_of(key);
  std::vector<quarn_token_store::StoreLine> lines;
  std::optional<std::int64_t> code;
  bool stored = quarn_token_store::store_verified(
      state::token_store_access(code), state::kService, slot, record_text, false,
      [](std::uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }, lines);
  for (auto& line : lines) {
    std::string text = line.text;
    for (auto at = text.find(slot); at != std::string::npos; at = text.find(slot, at + 1))
      text.replace(at, slot.size(), "auth-tokens:<user>");
    state::log("auth: " + quarn_store::redact(text));
  }
  if (!stored) {
    AuthError error = auth_error(AuthErrorKind::CredentialStore, "the session could not be stored in the OS credential store");
    error.code = code;
    return std::unexpected(error);
  }
  return {};
}

std::uint64_t sign_out_epoch() { return state::epoch().load(); }

std::expected<void, AuthError> store_signed_in_session(const TokenSet& tokens, const std::optional<UserProfile>& profile) {
  std::string key = profile ? profile->foreign_key : std::string(kDefaultIdentity);
  if (profile && !is_safe_identifier(key))
    return std::unexpected(auth_error(AuthErrorKind::Invalid, "refusing to store account: invalid foreignKey"));
  auto active = try_active_identity();
  bool same_identity = !active ? true : !*active ? false : **active == key;

  std::optional<AuthError> error;
  auto record = quarn_token_store::token_record_json(tokens.access_token, static_cast<double>(tokens.access_expiry),
                                                tokens.refresh_token, static_cast<double>(tokens.refresh_expiry),
                                                std::nullopt, std::nullopt);
  if (auto stored = store_session_record(key, record); !stored) {
    error = stored.error();
  } else if (auto conn = open_account_directory(); !conn) {
    error = conn.error();
  } else {
    if (profile) {
      qa::AccountRecord row{key,
                            profile->name,
                            profile->email,
                            profile->primary_org,
                            quarn_oauth_channel::compliance_key(key),
                            profile->created_at,
                            false};
      if (auto r = qa::upsert_account(*conn, row); !r) error = from_accounts_error(r.error());
    }
    if (!error) {
      if (auto r = qa::set_active_account(*conn, qa::kConsumer, key); !r) error = from_accounts_error(r.error());
    }
  }
  if (error && !same_identity) return std::unexpected(*error);
  clear_unsaved_refresh();
  state::generation().fetch_add(1);
  if (error) return std::unexpected(*error);
  return {};
}

namespace {

// The sign-out gate first, the session lock second; listeners run after the
// lock is released so that they may use the session themselves.
std::expected<void, AuthError> commit(std::uint64_t epoch, const TokenSet& tokens, const std::optional<UserProfile>& profile) {
  {
    auto& gate = state::sign_outs();
    std::unique_lock lock(gate.mutex);
    gate.changed.wait_for(lock, state::sign_out_wait(), [&] { return gate.in_flight == 0; });
    if (gate.in_flight > 0)
      return std::unexpected(auth_error(AuthErrorKind::Session, "a sign-out is still finishing; sign in again in a moment"));
  }
  std::expected<void, AuthError> result;
  {
    std::lock_guard lock(state::session_lock());
    if (state::epoch().load() != epoch)
      return std::unexpected(auth_error(AuthErrorKind::Session, "the sign-in was cancelled by a sign-out"));
    result = store_signed_in_session(tokens, profile);
  }
  if (result) notify_signed_in();
  return result;
}

}  // namespace

std::expected<void, AuthError> complete_sign_in(std::uint64_t epoch, const TokenSet& tokens, const UserProfile& profile) {
  return commit(epoch, tokens, profile);
}

std::expected<void, AuthError> complete_sign_in_without_profile(std::uint64_t epoch, const TokenSet& tokens) {
  return commit(epoch, tokens, std::nullopt);
}

void on_signed_in(void (*listener)()) { state::add_listener(true, listener); }
void on_signed_out(void (*listener)()) { state::add_listener(false, listener); }
void notify_signed_in() { state::notify(true); }
void notify_signed_out() {
  state::notify(false);
}

std::optional<std::string> refresh_token_of(const quarn_store::Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("refreshToken");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<quarn_store::Json> unsaved_refresh_for(std::string_view key, const std::optional<quarn_store::Json>& slot) {
  std::lock_guard lock(state::unsaved_mutex());
  const auto& entry = state::unsaved();
  if (!entry || entry->key != key) return std::nullopt;
  if (slot) {
    auto grant = refresh_token_of(*slot);
    if (grant && *grant != entry->stale) return std::nullopt;
  }
  auto parsed = quarn_store::parse_json(entry->record);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

void forget_unsaved_refresh(std::string_view key) {
  std::lock_guard lock(state::unsaved_mutex());
  if (state::unsaved() && state::unsaved()->key == key) state::unsaved().reset();
}

void clear_unsaved_refresh() {
  std::lock_guard lock(state::unsaved_mutex());
  state::unsaved().reset();
}

void remember_unsaved_refresh(std::string_view key, std::string_view presented, std::string_view record_text,
                              const std::optional<std::string>& slot_grant) {
  std::lock_guard lock(state::unsaved_mutex());
  auto& entry = state::unsaved();
  std::string fresh;
  if (auto parsed = quarn_store::parse_json(record_text)) fresh = refresh_token_of(*parsed).value_or("");
  std::string stale;
  if (slot_grant) {
    if (*slot_grant == presented || *slot_grant == fresh) {
      stale = *slot_grant;
    } else if (!entry) {
      return;
    } else if (entry->key == key && entry->stale == *slot_grant) {
      stale = *slot_grant;
    } else {
      entry.reset();
      return;
    }
  } else if (entry && entry->key == key && entry->fresh == presented) {
    stale = entry->stale;
  } else {
    stale = std::string(presented);
  }
  entry = state::Unsaved{std::string(key), stale, fresh, std::string(record_text)};
}

std::optional<std::string> take_expired_session_notice() {
  std::lock_guard lock(state::expired_notice_mutex());
  auto notice = std::move(state::expired_notice());
  state::expired_notice().reset();
  return notice;
}

}  // namespace quarn_auth::session
