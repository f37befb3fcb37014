#pragma once

// The log lines of a test, as "level target: message".

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/log.hpp"

namespace zeph_gpu_renderer::renderer::test {

inline std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}

inline void capture_log_line(const foundation::log::Record& record) {
  log_lines().push_back(std::string(foundation::log::level_name(record.level)) + " " + std::string(record.target) +
                        ": " + std::string(record.message));
}

// From now on every line down to info level is kept, and the earlier ones are forgotten.
inline void capture_log() {
  log_lines().clear();
  foundation::log::set_sink(capture_log_line);
  foundation::log::set_max_level(foundation::log::Level::Info);
}

inline std::size_t logged(const std::string& line) { return std::size_t(std::ranges::count(log_lines(), line)); }

}  // namespace zeph_gpu_renderer::renderer::test
