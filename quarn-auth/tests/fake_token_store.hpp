#pragma once

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "quarn_auth/seam.hpp"
#include "quarn_keyring/keyring.hpp"

// An in-memory credential store for the session's token slots. The real
// store of the machine is forbidden in every test process that uses it, so
// that a path around the seam fails loudly instead of touching the user's
// secrets.
namespace quarn_auth_testing {

struct FakeTokenStore {
  std::mutex mutex;
  std::map<std::string, std::string> entries;  // "service/account" -> secret
  bool fail_reads = false;
  bool fail_writes = false;
  bool fail_removes = false;
  std::optional<std::int32_t> write_code;  // a numeric code of a failed write

  static std::string key(std::string_view service, std::string_view account) {
    return std::string(service) + "/" + std::string(account);
  }
  std::optional<std::string> get(std::string_view account) {
    std::lock_guard lock(mutex);
    auto it = entries.find(key("vorna", account));
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
  void set(std::string_view account, std::string value) {
    std::lock_guard lock(mutex);
    entries[key("vorna", account)] = std::move(value);
  }
  void reset() {
    std::lock_guard lock(mutex);
    entries.clear();
    fail_reads = fail_writes = fail_removes = false;
    write_code.reset();
  }
};

inline FakeTokenStore& fake_token_store() {
  static FakeTokenStore* store = [] {
    ::setenv("VORNA_CLI_TEST_FORBID_REAL_KEYRING", "1", 1);
    auto* fake = new FakeTokenStore;
    quarn_auth::seam::install(
        {.token_backend = quarn_auth::seam::KeyringTokenBackend{
             .probe = [](std::string_view) { return true; },
             .read = [fake](std::string_view service, std::string_view account)
                 -> std::expected<std::optional<std::string>, quarn_keyring::KeyringError> {
               std::lock_guard lock(fake->mutex);
               if (fake->fail_reads) return std::unexpected(quarn_keyring::KeyringError::failed("the store is locked"));
               auto it = fake->entries.find(FakeTokenStore::key(service, account));
               if (it == fake->entries.end()) return std::optional<std::string>{};
               return std::optional<std::string>(it->second);
             },
             .write = [fake](std::string_view service, std::string_view account,
                             std::string_view secret) -> std::expected<void, quarn_keyring::KeyringError> {
               std::lock_guard lock(fake->mutex);
               if (fake->fail_writes) {
                 if (fake->write_code)
                   return std::unexpected(quarn_keyring::KeyringError::from(quarn_keyring::KeychainError{
                       quarn_keyring::KeychainErrorKind::Other, fake->write_code, "no space"}));
                 return std::unexpected(quarn_keyring::KeyringError::failed("the store is locked"));
               }
               fake->entries[FakeTokenStore::key(service, account)] = std::string(secret);
               return {};
             },
             .remove = [fake](std::string_view service,
                              std::string_view account) -> std::expected<bool, quarn_keyring::KeyringError> {
               std::lock_guard lock(fake->mutex);
               if (fake->fail_removes)
                 return std::unexpected(quarn_keyring::KeyringError::failed("the store is locked"));
               return fake->entries.erase(FakeTokenStore::key(service, account)) > 0;
             },
         }});
    return fake;
  }();
  return *store;
}

}  // namespace quarn_auth_testing
