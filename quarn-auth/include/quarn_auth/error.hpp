#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn_auth {

enum class AuthErrorKind : std::uint8_t {
  ConfigDir,       // the configuration directory is unknown
  AccountDirectory,  // accounts.db could not be opened, read or written
  CredentialStore,   // the OS credential store failed or refused
  Network,           // no response was obtained ("network request failed")
  Service,           // a service answered, but not as needed
  Session,           // the session's own rules refused (signed out, expired, cancelled...)
  Broker,            // the authentication broker failed
  Invalid,           // an input was refused before anything was done
};

// An English message (lower case, no final full stop) and its chain of
// causes. The detail is redacted by whoever logs or shows it.
struct AuthError {
  AuthErrorKind kind = AuthErrorKind::Session;
  std::string message;
  std::vector<std::string> causes;
  std::optional<std::int64_t> code;  // a numeric code of the credential store

  // The message followed by each cause, separated by ": ".
  std::string text() const;
};

AuthError auth_error(AuthErrorKind kind, std::string message, std::vector<std::string> causes = {});

}  // namespace quarn_auth
