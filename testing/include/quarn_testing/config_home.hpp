#pragma once

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "foundation_testing/temp_dir.hpp"

namespace quarn_testing {

// A case whose configuration directory is <temp>/vornaquarn (every case runs
// in a process of its own, so the environment change stays inside it).
class ConfigHomeTest : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
    ::setenv("VELTRANE_ENV_SLOT", "", 1);
  }
  std::filesystem::path config() const { return temp / "vornaquarn"; }
  std::filesystem::path document(std::string_view key) const {
    return config() / (std::string(key) + ".json");
  }
  // Writes the document file's bytes (the directory is made when missing).
  void put(std::string_view key, std::string_view bytes) const {
    temp.write_file("vornaquarn/" + std::string(key) + ".json", bytes);
  }
};

}  // namespace quarn_testing
