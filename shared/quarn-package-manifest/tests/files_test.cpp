#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_package_manifest/lock_file.hpp"
#include "quarn_package_manifest/write_file.hpp"
#include "quarn_proc/files.hpp"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using foundation_testing::read_file;
using quarn_package_manifest::read_lock_versions;
using quarn_package_manifest::version_from_spec;
using quarn_package_manifest::write_file;
using quarn_package_manifest::WriteAttempts;

class ManifestFilesTest : public foundation_testing::TempDirTest {};

TEST(VersionFromSpec, TarballsNamedAfterThePackage) {
  struct Case {
    const char* spec;
    const char* version;
  };
  const Case cases[] = {
      {"file:../com.example.tools-1.2.3.tgz", "1.2.3"},
      {"file:C:\\pkgs\\com.example.tools-2.0.0-pre.1.tgz", "2.0.0-pre.1"},
      {"file:com.example.tools-1.2.3.tgz", "1.2.3"},
      {"file:../other-1.2.3.tgz", "file:../other-1.2.3.tgz"},
      {"file:../com.example.tools.tgz", "file:../com.example.tools.tgz"},
      {"file:../com.example.tools-1.2.3", "file:../com.example.tools-1.2.3"},
      {"1.2.3", "1.2.3"},
      {"file:.tgz", "file:.tgz"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(version_from_spec(c.spec, "com.example.tools"), c.version) << c.spec;
}

TEST_F(ManifestFilesTest, LockVersions) {
  temp.write_file("Packages/packages-lock.json",
                  "\xFF\xFE" "{\x00\"\x00" "d\x00" "e\x00p\x00" "e\x00n\x00" "d\x00" "e\x00n\x00" "c\x00i\x00" "e\x00s\x00\"\x00:\x00{\x00"
                  "\"\x00" "a\x00\"\x00:\x00{\x00\"\x00v\x00" "e\x00r\x00s\x00i\x00o\x00n\x00\"\x00:\x00\"\x00" "1\x00.\x00" "2\x00.\x00" "3\x00\"\x00}\x00"
                  "}\x00}\x00"s);
  EXPECT_EQ(read_lock_versions(temp.path(), "a"), "1.2.3");
  EXPECT_EQ(read_lock_versions(temp.path(), "b"), std::nullopt);

  temp.write_file("Packages/packages-lock.json",
                  R"({"dependencies": {"com.t": {"version": "file:../com.t-4.5.6.tgz"}, "n": {"version": 1}, "o": "1.0.0"}})");
  EXPECT_EQ(read_lock_versions(temp.path(), "com.t"), "4.5.6");
  EXPECT_EQ(read_lock_versions(temp.path(), "n"), std::nullopt);
  EXPECT_EQ(read_lock_versions(temp.path(), "o"), std::nullopt);

  temp.write_file("Packages/packages-lock.json", R"({"dependencies": )");
  EXPECT_EQ(read_lock_versions(temp.path(), "com.t"), std::nullopt);
  std::filesystem::remove(temp / "Packages/packages-lock.json");
  EXPECT_EQ(read_lock_versions(temp.path(), "com.t"), std::nullopt);
}

TEST_F(ManifestFilesTest, WriteRetriesThenSucceeds) {
  const auto path = temp.write_file("manifest.json", "old");
  std::filesystem::permissions(path, std::filesystem::perms(0640));
  int calls = 0;
  WriteAttempts attempts;
  attempts.pause = 10ms;
  attempts.write = [&](const std::filesystem::path& target, std::string_view bytes) -> std::expected<void, quarn_proc::OsError> {
    if (++calls < 3) return std::unexpected(quarn_proc::os_error(EBUSY));
    return quarn_proc::write_file_atomically(target, bytes, false);
  };
  ASSERT_TRUE(write_file(path, "new", attempts));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(read_file(path), "new");

  // The real writer keeps the permission bits of the file it replaces.
  ASSERT_TRUE(write_file(path, "newer"));
  EXPECT_EQ(read_file(path), "newer");
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
}

TEST_F(ManifestFilesTest, WriteGivesTheLastError) {
  const auto path = temp.write_file("manifest.json", "old");
  int calls = 0;
  WriteAttempts attempts;
  attempts.pause = 10ms;
  attempts.write = [&](const std::filesystem::path&, std::string_view) -> std::expected<void, quarn_proc::OsError> {
    ++calls;
    return std::unexpected(quarn_proc::os_error(calls == 3 ? ENOSPC : EBUSY));
  };
  const auto written = write_file(path, "new", attempts);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, ENOSPC);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(read_file(path), "old");
}

TEST_F(ManifestFilesTest, AnOpenCheckFailureFailsTheAttemptAndAMissingFileIsFine) {
  // A folder cannot be opened for writing: the writer is never reached.
  std::filesystem::create_directories(temp / "held");
  int calls = 0;
  WriteAttempts attempts;
  attempts.pause = 1ms;
  attempts.write = [&](const std::filesystem::path&, std::string_view) -> std::expected<void, quarn_proc::OsError> {
    ++calls;
    return {};
  };
  const auto held = write_file(temp / "held", "x", attempts);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().code, EISDIR);
  EXPECT_EQ(calls, 0);

  ASSERT_TRUE(write_file(temp / "fresh.json", "x"));
  EXPECT_EQ(read_file(temp / "fresh.json"), "x");
}

}  // namespace
