#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log.hpp"
#include "foundation_testing/child_process.hpp"

namespace install_state_test {

// Collects every log record of the test's process.
inline std::vector<std::string>& captured_log() {
  static std::vector<std::string> lines;
  return lines;
}

inline std::mutex& captured_log_mutex() {
  static std::mutex mutex;
  return mutex;
}

inline void capture_log() {
  foundation::log::set_max_level(foundation::log::Level::Debug);
  foundation::log::set_sink([](const foundation::log::Record& record) {
    std::lock_guard lock(captured_log_mutex());
    captured_log().emplace_back(record.message);
  });
}

inline std::vector<std::string> log_lines() {
  std::lock_guard lock(captured_log_mutex());
  return captured_log();
}

// Runs SQL through the sqlite3 command-line shell: the "other program" that
// shares the file.
inline foundation_testing::ChildResult sqlite_cli(const std::filesystem::path& db, const std::string& sql) {
  return foundation_testing::run_child({.argv = {"sqlite3", "-batch", db.string(), sql}});
}

inline std::string sqlite_value(const std::filesystem::path& db, const std::string& sql) {
  auto result = sqlite_cli(db, sql);
  std::string out = result.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace install_state_test
