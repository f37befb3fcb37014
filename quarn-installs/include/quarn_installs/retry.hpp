#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "quarn_installs/retry_text.hpp"

// What the download driver decides a retry with: whether a failure is worth
// another attempt, a wait that ends early once a transfer stops, a cheap
// spread for back-off delays and time stamps that never repeat.
namespace quarn_installs {

// True when another attempt may succeed: an "HTTP <status>" in the text
// decides by the status (408, 429 and 500 up are worth it); otherwise the
// text is retryable unless it names a failure no retry mends (a full disk,
// a quota, a refused permission, a read-only file system).
[[nodiscard]] bool is_retryable(std::string_view error_text);

// Waits until the flag is false or the time is over, checking every 50 ms.
// True when the flag is absent or became false; false when the whole time
// passed with the flag still set.
[[nodiscard]] bool wait_while_running(const std::shared_ptr<std::atomic<bool>>& running,
                                      std::chrono::nanoseconds duration);

// A number in [0, 1) taken from the wall clock's sub-second digits: not
// random, only enough to spread delays of several callers.
[[nodiscard]] double jitter_fraction();

// Milliseconds since 1970, larger than every earlier stamp of this process,
// even when two calls fall in one millisecond or the clock steps back.
[[nodiscard]] std::uint64_t unique_timestamp_ms();

}  // namespace quarn_installs
