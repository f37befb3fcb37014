#pragma once

#include <string>

#include "quarn_installs/queue.hpp"

namespace quarn_installs {

// What a part waiting between two attempts shows: "retrying (2 of 5)", or
// the file-check variant when the last attempt failed its integrity check.
[[nodiscard]] std::string retry_state_text(const RetryState& retry);

}  // namespace quarn_installs
