#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "child_support.hpp"
#include "quarn_store/config_dir.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace quarn_store {
namespace {

namespace fs = std::filesystem;
using testing::run_helper;
using testing::said;

// Each case runs in a fresh process: the slot is read once per process.
TEST(ConfigDir, ResolvesFromTheEnvironment) {
  struct Case {
    std::vector<std::string> environment;
    std::string expected;
  };
  const std::string slot_error = "error: VELTRANE_ENV_SLOT must be an integer between 0 and 20";
  const Case cases[] = {
      {{"XDG_CONFIG_HOME=/tmp/cfg//", "HOME=/home/u"}, "/tmp/cfg/vornaquarn"},
      {{"XDG_CONFIG_HOME=", "HOME=/home/u/"}, "/home/u/.config/vornaquarn"},
      {{"XDG_CONFIG_HOME=\xFF", "HOME=/home/u"}, "/home/u/.config/vornaquarn"},
      {{"XDG_CONFIG_HOME=", "HOME="}, "error: neither XDG_CONFIG_HOME nor HOME is set"},
      {{"XDG_CONFIG_HOME=/c", "VELTRANE_ENV_SLOT= 3 "}, "/c/vornaquarn-slot-3"},
      {{"XDG_CONFIG_HOME=/c", "VELTRANE_ENV_SLOT=0"}, "/c/vornaquarn-slot-0"},
      {{"XDG_CONFIG_HOME=/c", "VELTRANE_ENV_SLOT=007"}, "/c/vornaquarn-slot-7"},
      {{"XDG_CONFIG_HOME=/c", "VELTRANE_ENV_SLOT=\xE2\x80\x83" "20\t"}, "/c/vornaquarn-slot-20"},
      {{"XDG_CONFIG_HOME=/c", "VELTRANE_ENV_SLOT="}, "/c/vornaquarn"},
      {{"XDG_CONFIG_HOME=/c", "VELTRANE_ENV_SLOT=   "}, "/c/vornaquarn"},
      {{"XDG_CONFIG_HOME=/c", "VELTRANE_ENV_SLOT=21"}, slot_error},
      {{"XDG_CONFIG_HOME=/c", "VELTRANE_ENV_SLOT=-1"}, slot_error},
      {{"XDG_CONFIG_HOME=/c", "VELTRANE_ENV_SLOT=+3"}, slot_error},
      {{"XDG_CONFIG_HOME=/c", "VELTRANE_ENV_SLOT=3a"}, slot_error},
      {{"XDG_CONFIG_HOME=/c", "VELTRANE_ENV_SLOT=99999999999"}, slot_error},
      // the base directory is looked at first
      {{"XDG_CONFIG_HOME=", "HOME=", "VELTRANE_ENV_SLOT=x"}, "error: neither XDG_CONFIG_HOME nor HOME is set"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> environment = c.environment;
    if (std::none_of(environment.begin(), environment.end(),
                     [](const std::string& e) { return e.starts_with("VELTRANE_ENV_SLOT="); })) {
      environment.push_back("VELTRANE_ENV_SLOT=");
    }
    const auto result = run_helper({.test = "ConfigDirChild.Print", .environment = environment});
    EXPECT_EQ(said(result), c.expected + "\n" + c.expected + "\n") << environment.back() << result.err;
  }
}

TEST(ConfigDirChild, Print) {
  QUARN_CHILD_ONLY();
  for (int i = 0; i < 2; ++i) {
    const auto dir = app_config_dir();
    testing::say(dir ? dir->string() : "error: " + dir.error().message);
  }
}

TEST(ConfigDir, SlotIsReadOncePerProcess) {
  ::setenv("VELTRANE_ENV_SLOT", "4", 1);
  EXPECT_EQ(side_by_side_slot().value(), std::optional<std::uint32_t>(4));
  ::setenv("VELTRANE_ENV_SLOT", "5", 1);
  EXPECT_EQ(side_by_side_slot().value(), std::optional<std::uint32_t>(4));
  EXPECT_EQ(slot_qualified_name("quarnIPCService", 4), "quarnIPCService-slot-4");
  EXPECT_EQ(slot_qualified_name("quarnIPCService", std::nullopt), "quarnIPCService");
}

using PrivateDir = foundation_testing::TempDirTest;

TEST_F(PrivateDir, CreatesAndTightens) {
  ::umask(0);
  const fs::path created = temp / "a" / "b" / "vornaquarn";
  ASSERT_TRUE(ensure_private_dir(created));
  struct stat status {};
  ::stat(created.c_str(), &status);
  EXPECT_EQ(status.st_mode & 07777, 0700u);

  struct Case {
    mode_t before;
    mode_t after;
  };
  for (const Case c : {Case{0755, 0700}, Case{04775, 04700}, Case{0700, 0700}, Case{01777, 01700}}) {
    const fs::path dir = temp / ("m" + std::to_string(c.before));
    fs::create_directory(dir);
    ::chmod(dir.c_str(), c.before);
    ASSERT_TRUE(ensure_private_dir(dir));
    ::stat(dir.c_str(), &status);
    EXPECT_EQ(status.st_mode & 07777, c.after) << std::oct << c.before;
  }

  const fs::path file = temp.write_file("file", "x");
  EXPECT_FALSE(ensure_private_dir(file));
}

TEST_F(PrivateDir, WritabilityProbe) {
  EXPECT_TRUE(is_dir_writable(temp.path()));
  EXPECT_TRUE(fs::is_empty(temp.path()));
  const fs::path file = temp.write_file("file", "x");
  const auto not_dir = is_dir_writable(file);
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().message, file.string() + " is not a directory");
}

TEST_F(PrivateDir, WritabilityProbeFailsForAnUnprivilegedUser) {
  if (const auto why = testing::unprivileged_unavailable(); !why.empty()) GTEST_SKIP() << why;
  ::chmod(temp.path().c_str(), 0755);
  const auto result = run_helper(
      {.test = "PrivateDirChild.Probe", .arguments = {"PATH=" + temp.path().string()}, .unprivileged = true});
  EXPECT_EQ(said(result), "cannot write to " + temp.path().string() + ": Permission denied\n") << result.err;
}

TEST(PrivateDirChild, Probe) {
  QUARN_CHILD_ONLY();
  const auto probed = is_dir_writable(testing::child_arg("PATH"));
  testing::say(probed ? "ok" : probed.error().text());
}

}  // namespace
}  // namespace quarn_store
