#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_install_state/registration_files.hpp"

namespace quarn_install_state {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class RegistrationFiles : public foundation_testing::TempDirTest {};

TEST_F(RegistrationFiles, AMissingFolderIsMadeAndEmptyBuffersGiveEmptyFiles) {
  const fs::path folder = temp / "installs" / "6000.0.23f1";
  ASSERT_TRUE(write_registration_files(folder, "", ""));
  EXPECT_EQ(read_file(folder / "metadata.quarn.json"), "");
  EXPECT_EQ(read_file(folder / "modules.json"), "");
}

TEST_F(RegistrationFiles, ARewriteKeepsTheFilesPermissions) {
  temp.write_file("metadata.quarn.json", "old");
  temp.write_file("modules.json", "[]");
  ASSERT_EQ(::chmod((temp / "modules.json").c_str(), 0600), 0);
  ASSERT_TRUE(write_registration_files(temp.path(), R"({"productName":"Vorna 6"})", R"([{"id":"ios"}])"));
  EXPECT_EQ(read_file(temp / "metadata.quarn.json"), R"({"productName":"Vorna 6"})");
  EXPECT_EQ(read_file(temp / "modules.json"), R"([{"id":"ios"}])");
  EXPECT_EQ(mode_of(temp / "modules.json"), 0600u);
}

TEST_F(RegistrationFiles, AFailedMetadataWriteLeavesTheModulesFileAlone) {
  temp.write_file("modules.json", "[1]");
  fs::create_directories(temp / "metadata.quarn.json" / "in-the-way");
  const auto written = write_registration_files(temp.path(), "{}", "[2]");
  ASSERT_FALSE(written);
  EXPECT_EQ(read_file(temp / "modules.json"), "[1]");
}

}  // namespace
}  // namespace quarn_install_state
