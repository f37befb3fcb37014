#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The operating system's credential store: secrets addressed by a service and
// an account, kept by the desktop's Secret Service or, where the desktop has
// none, by a durable kernel keyring. Every operation blocks; call them off
// the UI thread.
namespace quarn_keyring {

enum class KeychainErrorKind {
  Other,
  Denied,
  Refused,
  SyncedDuplicate,
  ForeignOwnedItem,
  Unavailable,
};

// A typed store error; on Linux the backends produce Other and Unavailable.
struct KeychainError {
  KeychainErrorKind kind = KeychainErrorKind::Other;
  std::optional<std::int32_t> os_status;  // Other: the error number, when there is one
  std::string message;
  friend bool operator==(const KeychainError&, const KeychainError&) = default;
};

// The refusal of the test switch VORNA_CLI_TEST_FORBID_REAL_KEYRING.
struct RealStoreForbidden {
  std::string operation;  // "read from", "write to", "delete from" or "probe"
  std::string message() const;
  friend bool operator==(const RealStoreForbidden&, const RealStoreForbidden&) = default;
};

enum class KeyringErrorKind {
  RealStoreForbidden,  // the test switch refused the operation
  Keychain,            // the store answered with a typed error (keychain)
  Failed,              // any other failure (message only)
};

struct KeyringError {
  KeyringErrorKind kind = KeyringErrorKind::Failed;
  std::string message;
  std::optional<KeychainError> keychain;      // Keychain
  std::optional<RealStoreForbidden> forbidden;  // RealStoreForbidden

  static KeyringError failed(std::string message);
  static KeyringError from(KeychainError error);
  static KeyringError from(RealStoreForbidden refusal);
  friend bool operator==(const KeyringError&, const KeyringError&) = default;
};

// Allowed when the variable is unset, empty or exactly "0"; read on every call.
std::expected<void, KeyringError> check_real_store_allowed(std::string_view operation);

// The secret (chunked values left by other programs reassembled), nothing
// when there is none, or the error that kept the store from answering.
std::expected<std::optional<std::string>, KeyringError> read_secret(std::string_view service,
                                                                    std::string_view account);

// Stores the secret whole and reads it back; replaced chunked values lose
// their chunk entries.
std::expected<void, KeyringError> write_secret(std::string_view service, std::string_view account,
                                               std::string_view secret);

// Whether an entry was removed; an error when the store could not be asked or
// could not remove it, so that nothing is reported gone that is still there.
std::expected<bool, KeyringError> delete_secret(std::string_view service, std::string_view account);

// True when the store answers a read of the service's probe entry (found or
// not); false when refused or when the read fails.
bool probe_store(std::string_view service);

// The backend choice, made once per process at the first operation that
// needs a store: true for the Secret Service, false for the kernel keyring
// (only when no Secret Service exists here); an error, deciding nothing, when
// an existing Secret Service failed to answer.
std::expected<bool, KeyringError> use_secret_service();

// "user:1234" -> "user:<redacted>"; text without a colon unchanged.
std::string redact_account(std::string_view account);

inline constexpr std::string_view forbid_variable = "VORNA_CLI_TEST_FORBID_REAL_KEYRING";
inline constexpr std::string_view probe_account = "vorna-quarn-keyring-probe";

}  // namespace quarn_keyring
