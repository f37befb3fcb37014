#include <cmath>
#include <limits>

#include "quarn_installs/transfer_rate.hpp"

namespace quarn_installs {

namespace {

constexpr double kSmoothingSeconds = 3.0;
constexpr std::uint64_t kWarmupMs = 500;
constexpr std::uint64_t kStallMs = 3000;
constexpr std::uint64_t kRefreshMs = 1000;
constexpr double kLeastShownRate = 1.0;

std::uint64_t elapsed(std::uint64_t now, std::uint64_t since) { return now > since ? now - since : 0; }

std::uint64_t rounded_rate(double rate) {
  const double whole = std::round(rate);  // halves away from zero
  if (whole >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(whole);
}

}  // namespace

void TransferRate::update(std::uint64_t bytes, std::uint64_t now_ms) {
  if (last_sample) {
    const auto [b0, t0] = *last_sample;
    if (bytes < b0 || now_ms < t0) {
      // A restarted transfer or a clock that went back: start over.
      last_progress_at.reset();
      warmup.reset();
      shown.reset();
      shown_at.reset();
      rate = 0.0;
    } else if (now_ms == t0) {
      return;
    } else {
      const double dt = static_cast<double>(now_ms - t0) / 1000.0;
      const double decay = std::exp(dt / -kSmoothingSeconds);
      const double instant = static_cast<double>(bytes - b0) / dt;
      rate += (instant - rate) * (1.0 - decay);
      if (bytes > b0) {
        if (!shown) {
          if (warmup && now_ms - warmup->at_ms >= kWarmupMs) {
            rate = static_cast<double>(bytes - warmup->bytes) / (static_cast<double>(now_ms - warmup->at_ms) / 1000.0);
            warmup.reset();
          } else if (!warmup) {
            warmup = Sample{bytes, now_ms};
          }
        }
        last_progress_at = now_ms;
      }
    }
  }
  last_sample = Sample{bytes, now_ms};

  std::optional<std::uint64_t> candidate;
  if (last_progress_at && elapsed(now_ms, *last_progress_at) >= kStallMs) {
    warmup.reset();
  } else {
    if (!last_progress_at) last_progress_at = now_ms;
    if (!warmup && rate >= kLeastShownRate) candidate = rounded_rate(rate);
  }

  if (shown_at && elapsed(now_ms, *shown_at) < kRefreshMs && !(candidate && !shown)) return;
  shown = candidate;
  shown_at = now_ms;
}

}  // namespace quarn_installs
