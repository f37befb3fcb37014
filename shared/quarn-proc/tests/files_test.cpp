#include "quarn_proc/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "foundation_testing/temp_dir.hpp"

namespace quarn_proc {
namespace {

using foundation_testing::read_file;
using foundation_testing::TempDirTest;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

using AtomicWrite = TempDirTest;

TEST_F(AtomicWrite, KeepsOrSetsPermissionBits) {
  umask(022);
  struct Case {
    std::optional<mode_t> existing;
    bool private_file;
    mode_t expected;
  };
  const Case cases[] = {
      {0640, false, 0640}, {0640, true, 0600}, {std::nullopt, false, 0644}, {std::nullopt, true, 0600}, {04755, false, 04755},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto path = temp / ("file" + std::to_string(n++));
    if (c.existing) {
      temp.write_file(path.filename().string(), "old");
      ASSERT_EQ(chmod(path.c_str(), *c.existing), 0);
    }
    ASSERT_TRUE(write_file_atomically(path, std::string_view("new"), c.private_file));
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(mode_of(path), c.expected) << path;
  }
  // Only the target is left: no temporary sibling.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), n);
}

TEST_F(AtomicWrite, ReplacesTheFileBehindALinkAndADanglingLinkItself) {
  const auto real = temp.write_file("real.json", "old");
  std::filesystem::create_symlink(real, temp / "link.json");
  ASSERT_TRUE(write_file_atomically(temp / "link.json", std::string_view("{}"), false));
  EXPECT_TRUE(std::filesystem::is_symlink(temp / "link.json"));
  EXPECT_EQ(read_file(real), "{}");

  std::filesystem::create_symlink(temp / "missing", temp / "dangling");
  ASSERT_TRUE(write_file_atomically(temp / "dangling", std::string_view(""), false));
  EXPECT_FALSE(std::filesystem::is_symlink(temp / "dangling"));
  EXPECT_TRUE(std::filesystem::is_regular_file(temp / "dangling"));
  EXPECT_EQ(read_file(temp / "dangling"), "");
  EXPECT_FALSE(std::filesystem::exists(temp / "missing"));
}

TEST_F(AtomicWrite, MissingFolderFailsWithNotFoundAndCreatesNothing) {
  const auto result = write_file_atomically(temp / "absent" / "state.json", std::string_view("x"), false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, ENOENT);
  EXPECT_NE(result.error().message.find("(os error 2)"), std::string::npos) << result.error().message;
  EXPECT_FALSE(std::filesystem::exists(temp / "absent"));
}

TEST_F(AtomicWrite, ConcurrentWritersLeaveOneWholeContent) {
  const auto path = temp / "shared.json";
  const std::string a(200000, 'a'), b(300000, 'b');
  for (int round = 0; round < 5; ++round) {
    std::jthread first([&] { EXPECT_TRUE(write_file_atomically(path, std::string_view(a), false)); });
    std::jthread second([&] { EXPECT_TRUE(write_file_atomically(path, std::string_view(b), false)); });
    first.join();
    second.join();
    const std::string content = read_file(path);
    EXPECT_TRUE(content == a || content == b);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 1);
}

using RegularFile = TempDirTest;

TEST_F(RegularFile, ReadsPlainFilesAndRefusesEverythingElse) {
  const auto plain = temp.write_file("plain", "content");
  auto read = open_regular_file(plain);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(read->begin(), read->end()), "content");

  std::filesystem::create_symlink(plain, temp / "link");
  ASSERT_EQ(mkfifo((temp / "fifo").c_str(), 0600), 0);  // nobody writes: a blocking open would hang
  for (const auto& refused : {temp / "link", temp.path(), temp / "fifo", std::filesystem::path("/dev/null")}) {
    const auto result = open_regular_file(refused);
    ASSERT_FALSE(result) << refused;
    EXPECT_EQ(result.error().message, "refusing a path that is not a regular file") << refused;
  }
  EXPECT_EQ(open_regular_file(temp / "absent").error().code, ENOENT);
}

TEST(CurrentExe, IgnoresTheOverrideOutsideASealedCopy) {
  setenv("VORNA_ORIGINAL_EXE", "/opt/elsewhere/quarn", 1);
  const auto exe = current_exe();
  ASSERT_TRUE(exe);
  EXPECT_EQ(*exe, std::filesystem::read_symlink("/proc/self/exe"));
}

}  // namespace
}  // namespace quarn_proc
