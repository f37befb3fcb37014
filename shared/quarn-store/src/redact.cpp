#include "quarn_store/redact.hpp"

#include <cstdlib>

#include "foundation/utf8.hpp"
#include "quarn_redact/pii.hpp"
#include "quarn_store/encoding.hpp"

namespace quarn_store {

std::optional<std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return foundation::lossy_utf8_per_byte(home);
}

std::string redact(std::string_view text) {
  // The home directory goes first: the token pass would otherwise take a
  // long home path for an opaque token and hide where a file was.
  const std::optional<std::string> home = home_dir();
  std::optional<std::string_view> home_view;
  if (home) home_view = *home;
  return quarn_redact::pii::redact_tokens(quarn_redact::pii::redact_home_directory(text, home_view), false);
}

}  // namespace quarn_store
