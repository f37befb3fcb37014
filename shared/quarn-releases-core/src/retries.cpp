#include "quarn_releases_core/retries.hpp"

#include <algorithm>

namespace quarn_releases_core {

std::chrono::milliseconds retry_pause(std::uint32_t attempt_index) {
  std::uint64_t delay = 300;
  for (std::uint32_t i = 0; i < attempt_index && delay < 2000; ++i) delay *= 2;
  return std::chrono::milliseconds(std::min<std::uint64_t>(delay, 2000));
}

std::expected<std::string, RetryFailure> request_with_retries(const Attempt& attempt, std::uint32_t attempt_limit,
                                                              const Sleeper& sleep) {
  const std::uint32_t last = std::max<std::uint32_t>(attempt_limit, 1) - 1;
  for (std::uint32_t index = 0;; ++index) {
    auto result = attempt();
    if (auto* answer = std::get_if<HttpAnswer>(&result)) {
      if (answer->status >= 200 && answer->status <= 299) return std::move(answer->body);
      if (answer->status != 408 && answer->status != 429 && answer->status < 500) {
        return std::unexpected(RetryFailure::Rejected);
      }
    }
    if (index >= last) return std::unexpected(RetryFailure::Exhausted);
    sleep(retry_pause(index));
  }
}

std::optional<std::vector<model::Release>> parse_releases_answer(std::string_view body) {
  auto response = model::read_json_text<model::ReleasesApiResponse>(body);
  if (!response) return std::nullopt;
  return std::move(response->results);
}

}  // namespace quarn_releases_core
