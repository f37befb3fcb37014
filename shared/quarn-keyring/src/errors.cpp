#include <cstdlib>

#include "quarn_keyring/keyring.hpp"

namespace quarn_keyring {

std::string RealStoreForbidden::message() const {
  return "refused to " + operation + " the real OS credential store: " + std::string(forbid_variable) +
         " is set, so this process runs under a test or parity harness and must use a credential seam or a fake "
         "store";
}

KeyringError KeyringError::failed(std::string message) {
  return KeyringError{.kind = KeyringErrorKind::Failed, .message = std::move(message)};
}

KeyringError KeyringError::from(KeychainError error) {
  KeyringError wrapped{.kind = KeyringErrorKind::Keychain, .message = error.message};
  wrapped.keychain = std::move(error);
  return wrapped;
}

KeyringError KeyringError::from(RealStoreForbidden refusal) {
  KeyringError wrapped{.kind = KeyringErrorKind::RealStoreForbidden, .message = refusal.message()};
  wrapped.forbidden = std::move(refusal);
  return wrapped;
}

std::expected<void, KeyringError> check_real_store_allowed(std::string_view operation) {
  const char* value = std::getenv(std::string(forbid_variable).c_str());
  if (value == nullptr || *value == '\0' || std::string_view(value) == "0") return {};
  return std::unexpected(KeyringError::from(RealStoreForbidden{std::string(operation)}));
}

std::string redact_account(std::string_view account) {
  auto colon = account.find(':');
  if (colon == std::string_view::npos) return std::string(account);
  return std::string(account.substr(0, colon)) + ":<redacted>";
}

}  // namespace quarn_keyring
