#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "quarn_testing/child_process.hpp"
#include "quarn_testing/temp_dir.hpp"

// Runs the `quarn` program as a child with its own HOME, XDG_CONFIG_HOME and
// TMPDIR inside a temporary folder, so that nothing of the user running the
// tests is touched.
struct QuarnHome {
  quarn_testing::TempDir temp;
  std::filesystem::path home = temp / "home";
  std::filesystem::path config_root = temp / "config";
  std::filesystem::path tmp = temp / "tmp";

  QuarnHome() {
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(config_root);
    std::filesystem::create_directories(tmp);
  }

  std::filesystem::path config_dir() const { return config_root / "quarn-zeph"; }
  std::filesystem::path log_file() const { return config_dir() / "logs" / "info-log.json"; }

  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + config_root.string(),
                                    "TMPDIR=" + tmp.string(), "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  quarn_testing::ChildResult run(std::vector<std::string> arguments, const std::vector<std::string>& extra_env = {},
                                 std::chrono::milliseconds deadline = std::chrono::seconds(20)) const {
    arguments.insert(arguments.begin(), QUARN_BINARY);
    return quarn_testing::run_child({.argv = arguments, .environment = environment(extra_env), .deadline = deadline});
  }
};
