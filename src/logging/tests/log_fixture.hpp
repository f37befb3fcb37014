#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_zeph/logging.hpp"

// Points the configuration directory at a temporary folder. Every test case
// runs in its own process, so the process-wide log state starts fresh.
class LogTest : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
    ::setenv("HOME", (temp.path() / "home").c_str(), 1);
    ::unsetenv("VELTRANE_ENV_SLOT");
    ::unsetenv("QUARN_ZEPH_LOG");
  }

  std::filesystem::path log_path() const { return *quarn_zeph::logging::default_info_log_path(); }

  std::vector<std::string> lines(const std::filesystem::path& path) const {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

inline std::int64_t fixed_clock() { return 1'700'000'000'123; }
