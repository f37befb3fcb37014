#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

// The log sink's write function.
inline void capture(std::string_view, std::string_view message) {
  std::lock_guard lock(captured_mutex());
  captured().emplace_back(message);
}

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
