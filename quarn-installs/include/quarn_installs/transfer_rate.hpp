#pragma once

#include <cstdint>
#include <optional>

namespace quarn_installs {

// The transfer speed the downloads panel shows for an item or a part: an
// exponentially smoothed rate that starts from a measured span, hides itself
// during the warm-up, after a stall and below one byte per second, and
// changes what it shows at most once a second.
struct TransferRate {
  struct Sample {
    std::uint64_t bytes = 0;
    std::uint64_t at_ms = 0;
    friend bool operator==(const Sample&, const Sample&) = default;
  };

  std::optional<Sample> last_sample;
  std::optional<std::uint64_t> last_progress_at;
  std::optional<Sample> warmup;
  double rate = 0.0;                     // bytes per second, smoothed
  std::optional<std::uint64_t> shown;    // what to display; absent: nothing
  std::optional<std::uint64_t> shown_at;

  // Feeds the cumulative byte count at a time in milliseconds of the
  // caller's progress clock.
  void update(std::uint64_t bytes, std::uint64_t now_ms);

  friend bool operator==(const TransferRate&, const TransferRate&) = default;
};

}  // namespace quarn_installs
