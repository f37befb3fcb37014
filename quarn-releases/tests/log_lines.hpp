#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/log.hpp"

// Collects the release component's log lines for tests that check them word
// for word.
namespace quarn_releases_test {

inline std::mutex& lines_mutex() {
  static std::mutex mutex;
  return mutex;
}

inline std::vector<std::string>& lines_store() {
  static std::vector<std::string> lines;
  return lines;
}

inline void keep_line(const foundation::log::Record& record) {
  if (!record.target.starts_with("quarn_releases")) return;
  std::lock_guard lock(lines_mutex());
  lines_store().emplace_back(record.message);
}

// Installs the sink; each case runs in a process of its own.
inline void capture_log() {
  foundation::log::set_sink(&keep_line);
  foundation::log::set_max_level(foundation::log::Level::Trace);
}

inline std::vector<std::string> log_lines() {
  std::lock_guard lock(lines_mutex());
  return lines_store();
}

inline void clear_log() {
  std::lock_guard lock(lines_mutex());
  lines_store().clear();
}

}  // namespace quarn_releases_test
