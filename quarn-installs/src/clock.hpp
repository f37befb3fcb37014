#pragma once

#include <chrono>
#include <cstdint>

namespace quarn_installs {

// Wall-clock milliseconds since the Unix epoch; 0 when the clock reads before it.
inline std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace quarn_installs
