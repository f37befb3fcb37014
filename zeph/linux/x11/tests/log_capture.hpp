#pragma once

// The log lines of this test process, as "level|target|message".

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log.hpp"

namespace zeph_ce_linux::linux::x11::testing {

inline std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}
inline std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}
inline void capture_logs() {
  foundation::log::set_max_level(foundation::log::Level::Trace);
  foundation::log::set_sink([](const foundation::log::Record& record) {
    std::lock_guard lock(log_mutex());
    log_lines().push_back(std::string(foundation::log::level_name(record.level)) + "|" + std::string(record.target) +
                          "|" + std::string(record.message));
  });
  std::lock_guard lock(log_mutex());
  log_lines().clear();
}
inline std::vector<std::string> logs() {
  std::lock_guard lock(log_mutex());
  return log_lines();
}
inline void clear_logs() {
  std::lock_guard lock(log_mutex());
  log_lines().clear();
}
// How many lines equal `line`.
inline std::size_t logged_count(const std::string& line) {
  std::lock_guard lock(log_mutex());
  return static_cast<std::size_t>(std::count(log_lines().begin(), log_lines().end(), line));
}
inline bool logged(const std::string& line) { return logged_count(line) > 0; }
// Whether some line starts with `prefix`.
inline bool logged_prefix(const std::string& prefix) {
  std::lock_guard lock(log_mutex());
  return std::any_of(log_lines().begin(), log_lines().end(),
                     [&](const std::string& line) { return line.starts_with(prefix); });
}

}  // namespace zeph_ce_linux::linux::x11::testing
