#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/log.hpp"

// Collects what the sign-in component logs, for tests that check its lines.
namespace quarn_auth_test {

inline std::mutex& captured_mutex() {
  static std::mutex mutex;
  return mutex;
}

inline std::vector<std::string>& captured() {
  static std::vector<std::string> lines;
  return lines;
}

// The log facade's sink: keeps the sign-in component's own lines (the
// networking and process components write through the same facade).
inline void capture(const foundation::log::Record& record) {
  if (record.origin != foundation::log::Origin::Program || !record.target.starts_with("quarn-auth/")) return;
  std::lock_guard lock(captured_mutex());
  captured().emplace_back(record.message);
}

inline void install_capture() { (void)foundation::log::install_sink(&capture); }

inline std::vector<std::string> captured_lines() {
  std::lock_guard lock(captured_mutex());
  return captured();
}

inline bool logged(std::string_view text) {
  std::lock_guard lock(captured_mutex());
  for (const auto& line : captured())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace quarn_auth_test
