#pragma once

#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

namespace foundation_testing {

// A fresh folder under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Writes `content` to `relative` (creating parent folders) and returns the full path.
  std::filesystem::path write_file(std::string_view relative, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file; an unreadable file fails the current test and yields "".
std::string read_file(const std::filesystem::path& path);

// Fixture for tests that need one temporary folder.
class TempDirTest : public ::testing::Test {
 protected:
  TempDir temp;
};

}  // namespace foundation_testing
