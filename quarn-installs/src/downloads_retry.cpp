#include <array>
#include <charconv>
#include <chrono>
#include <thread>

#include "clock.hpp"
#include "foundation/ascii.hpp"
#include "quarn_installs/retry.hpp"
#include "unique_clock.hpp"

namespace quarn_installs {

namespace {

// Failures that another attempt cannot mend, as they appear in lower case.
constexpr std::array<std::string_view, 7> kPermanentPhrases{
    "no space left",     "not enough space", "quota exceeded",          "permission denied",
    "access is denied",  "read-only",        "operation not permitted",
};

}  // namespace

bool is_retryable(std::string_view error_text) {
  if (const auto at = error_text.find("HTTP "); at != std::string_view::npos) {
    const auto digits = error_text.substr(at + 5);
    std::uint16_t status = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
    if (error == std::errc{} && end != digits.data()) return status == 408 || status == 429 || status >= 500;
  }
  const std::string lowered = foundation::ascii_lowercase(error_text);
  for (const auto phrase : kPermanentPhrases) {
    if (lowered.find(phrase) != std::string::npos) return false;
  }
  return true;
}

bool wait_while_running(const std::shared_ptr<std::atomic<bool>>& running, std::chrono::nanoseconds duration) {
  if (!running) return true;
  const auto deadline = std::chrono::steady_clock::now() + duration;
  if (!running->load()) return true;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // sleep_for resumes after a signal with the time that is left.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!running->load()) return true;
  }
}

double jitter_fraction() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0.0;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000;
  return static_cast<double>(nanos % 1'000'000) / 1'000'000.0;
}

std::uint64_t unique_timestamp_ms() {
  static std::atomic<std::uint64_t> last{0};
  return next_unique_timestamp(last, now_ms());
}

}  // namespace quarn_installs
