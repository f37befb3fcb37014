#pragma once

#include <atomic>
#include <cstdint>

namespace quarn_installs {

// Stores and returns the larger of now and the last stamp plus one.
inline std::uint64_t next_unique_timestamp(std::atomic<std::uint64_t>& last, std::uint64_t now) {
  std::uint64_t seen = last.load();
  std::uint64_t next = 0;
  do {
    next = now > seen ? now : seen + 1;
  } while (!last.compare_exchange_weak(seen, next));
  return next;
}

}  // namespace quarn_installs
