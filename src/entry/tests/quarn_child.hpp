#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"

// Runs the `quarn` program as a child with its own HOME, XDG_CONFIG_HOME and
// TMPDIR inside a temporary folder, so that nothing of the user running the
// tests is touched.
struct QuarnHome {
  foundation_testing::TempDir temp;
  std::filesystem::path home = temp / "home";
  std::filesystem::path config_root = temp / "config";
  std::filesystem::path tmp = temp / "tmp";

  QuarnHome() {
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(config_root);
    std::filesystem::create_directories(tmp);
  }

  std::filesystem::path config_dir() const { return config_root / "vornaquarn"; }
  std::filesystem::path log_file() const { return config_dir() / "logs" / "info-log.json"; }

  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + config_root.string(),
                                    "TMPDIR=" + tmp.string(), "PATH=/usr/bin:/bin"};
    for (const std::string& entry : extra) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      std::erase_if(env, [&](const std::string& existing) { return existing.starts_with(name); });
      env.push_back(entry);
    }
    return env;
  }

  foundation_testing::ChildResult run(std::vector<std::string> arguments, const std::vector<std::string>& extra_env = {},
                                 std::chrono::milliseconds deadline = std::chrono::seconds(20)) const {
    arguments.insert(arguments.begin(), QUARN_BINARY);
    return foundation_testing::run_child({.argv = arguments, .environment = environment(extra_env), .deadline = deadline});
  }

  std::unique_ptr<foundation_testing::BackgroundChild> start(std::vector<std::string> arguments,
                                                        const std::vector<std::string>& extra_env = {}) const {
    arguments.insert(arguments.begin(), QUARN_BINARY);
    return std::make_unique<foundation_testing::BackgroundChild>(
        foundation_testing::ChildOptions{.argv = arguments, .environment = environment(extra_env)});
  }

  std::string log_text() const {
    std::ifstream in(log_file());
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  // Markers of runs that are alive or ended uncleanly.
  std::vector<std::filesystem::path> markers() const {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(config_dir() / "logs", error)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("quarn-zeph-running-") && name.ends_with(".json")) found.push_back(entry.path());
    }
    return found;
  }

  // True once a primary with this pid has its server up: its marker says so.
  bool primary_ready(int pid) const {
    for (const auto& marker : markers()) {
      if (!marker.filename().string().starts_with("quarn-zeph-running-" + std::to_string(pid) + "-")) continue;
      std::ifstream in(marker);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      if (text.find("\"phase\":\"primary\"") != std::string::npos) return true;
    }
    return false;
  }
};

inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}
