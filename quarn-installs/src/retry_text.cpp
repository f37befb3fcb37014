#include "quarn_installs/retry_text.hpp"

#include "quarn_i18n/i18n.hpp"

namespace quarn_installs {

std::string retry_state_text(const RetryState& retry) {
  const std::string attempt = std::to_string(retry.attempt);
  const std::string max_attempts = std::to_string(retry.max_attempts);
  return quarn_i18n::translate_with_args(
      retry.integrity ? "download:STATE_RETRYING_INTEGRITY" : "download:STATE_RETRYING",
      {{"attempt", attempt}, {"maxAttempts", max_attempts}});
}

}  // namespace quarn_installs
