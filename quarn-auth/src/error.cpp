#include "quarn_auth/error.hpp"

namespace quarn_auth {

std::string AuthError::text() const {
  std::string out = message;
  for (const auto& cause : causes) out += ": " + cause;
  return out;
}

AuthError auth_error(AuthErrorKind kind, std::string message, std::vector<std::string> causes) {
  return AuthError{kind, std::move(message), std::move(causes), std::nullopt};
}

}  // namespace quarn_auth
