#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_releases_core/manifest.hpp"
#include "quarn_releases_core/model.hpp"

// Sending a release-service request a few times with growing pauses.
namespace quarn_releases_core {

enum class RetryFailure {
  Exhausted,  // the last attempt failed in transport or with 408, 429 or 5xx
  Rejected,   // a status that is neither 2xx nor worth another try
};

using Attempt = std::function<std::variant<TransportFailure, HttpAnswer>()>;
using Sleeper = std::function<void(std::chrono::nanoseconds)>;

// The body of the first 2xx answer, Rejected at the first other status
// below 500 but 408 and 429, or Exhausted. Pauses 300 ms times 2 to the
// attempt index, at most 2 s. A limit of 0 counts as 1.
std::expected<std::string, RetryFailure> request_with_retries(const Attempt& attempt, std::uint32_t attempt_limit,
                                                              const Sleeper& sleep);

// The pause before the attempt after `attempt_index`.
std::chrono::milliseconds retry_pause(std::uint32_t attempt_index);

// The releases of a ReleasesApiResponse body; none when it does not read.
std::optional<std::vector<model::Release>> parse_releases_answer(std::string_view body);

}  // namespace quarn_releases_core
