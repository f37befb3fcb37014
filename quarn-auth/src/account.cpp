#include "quarn_auth/account.hpp"

#include "quarn_store/config_dir.hpp"

namespace quarn_auth {

namespace qa = quarn_accounts;

AuthError from_accounts_error(const qa::AccountsError& error) {
  std::vector<std::string> causes;
  if (!error.cause.empty()) causes.push_back(error.cause);
  return auth_error(AuthErrorKind::AccountDirectory, error.message, std::move(causes));
}

namespace {

AuthError from_store_error(const quarn_store::StoreError& error) {
  return auth_error(AuthErrorKind::ConfigDir, error.text());
}

// The account this program follows: its own pointer, or the shared one only
// when it never wrote its own.
std::optional<qa::AccountRecord> active_record() {
  auto dir = quarn_store::app_config_dir();
  if (!dir) return std::nullopt;
  auto conn = qa::open_read_only(*dir);
  if (!conn || !*conn) return std::nullopt;
  auto pointer = qa::active_pointer(**conn, qa::kConsumer);
  if (!pointer) return std::nullopt;
  if (pointer->state == qa::ActivePointer::State::SignedOut) return std::nullopt;
  if (pointer->state == qa::ActivePointer::State::Absent) {
    pointer = qa::active_pointer(**conn, qa::kSharedConsumer);
    if (!pointer || !pointer->is_selected()) return std::nullopt;
  }
  auto record = qa::get_account(**conn, pointer->key);
  if (!record) return std::nullopt;
  return *record;
}

}  // namespace

std::expected<qa::Connection, AuthError> open_account_directory() {
  auto dir = quarn_store::app_config_dir();
  if (!dir) return std::unexpected(from_store_error(dir.error()));
  auto conn = qa::accounts_db_open(*dir);
  if (!conn) return std::unexpected(from_accounts_error(conn.error()));
  return std::move(*conn);
}

std::expected<std::optional<qa::Connection>, AuthError> open_account_directory_read_only() {
  auto dir = quarn_store::app_config_dir();
  if (!dir) return std::unexpected(from_store_error(dir.error()));
  auto conn = qa::open_read_only(*dir);
  if (!conn) return std::unexpected(from_accounts_error(conn.error()));
  return std::move(*conn);
}

std::optional<ActiveAccount> active_account() {
  auto record = active_record();
  if (!record) return std::nullopt;
  return ActiveAccount{record->foreign_key, record->name, record->email, record->primary_org,
                       record->has_valid_vorna_token};
}

std::optional<std::string> active_compliance_key() {
  auto record = active_record();
  if (!record || record->compliance_key.empty()) return std::nullopt;
  return record->compliance_key;
}

std::expected<void, AuthError> delete_account_row(const qa::Connection& conn, std::string_view key) {
  if (auto deleted = qa::delete_account(conn, key); !deleted)
    return std::unexpected(from_accounts_error(deleted.error()));
  return {};
}

}  // namespace quarn_auth
