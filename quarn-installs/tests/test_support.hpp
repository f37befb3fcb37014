#pragma once

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "quarn_installs/seam.hpp"
#include "foundation/log.hpp"

// Shared set-up of the download engine's tests: a private configuration
// directory, captured log lines (program log and install log slot) and the
// provider slots filled with test providers. Every test case runs in a
// process of its own, so process-wide state starts fresh.
namespace installs_test {

inline std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}

inline std::vector<std::string>& log_store() {
  static std::vector<std::string> lines;
  return lines;
}

inline std::vector<std::string> log_lines() {
  std::lock_guard lock(log_mutex());
  return log_store();
}

inline bool logged(std::string_view text) {
  for (const auto& line : log_lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

inline bool& online_answer() {
  static bool online = true;
  return online;
}

inline std::optional<std::string>& services_custom_location() {
  static std::optional<std::string> location;
  return location;
}

inline std::vector<void (*)()>& shutdown_hooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}

// Points HOME and XDG_CONFIG_HOME into `home` and fills the slots.
inline void set_up(const std::filesystem::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  foundation::log::set_max_level(foundation::log::Level::Debug);
  foundation::log::set_sink([](const foundation::log::Record& record) {
    std::lock_guard lock(log_mutex());
    log_store().push_back(std::string(record.target) + ": " + std::string(record.message));
  });
  quarn_installs::install_seam::install({
      .log =
          [](std::string_view level, std::string_view message) {
            std::lock_guard lock(log_mutex());
            log_store().push_back("installs " + std::string(level) + ": " + std::string(message));
          },
      .on_shutdown = [](void (*hook)()) { shutdown_hooks().push_back(hook); },
      .sample_online_now = [] { return online_answer(); },
      .services_config = [] { return quarn_cloud_config::ServicesConfig{services_custom_location()}; },
  });
}

inline std::filesystem::path config_dir(const std::filesystem::path& home) { return home / "config" / "vornaquarn"; }

}  // namespace installs_test
