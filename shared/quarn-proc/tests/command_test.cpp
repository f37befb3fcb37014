#include "quarn_proc/command.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/log.hpp"
#include "quarn_proc/appimage_env.hpp"

namespace quarn_proc {
namespace {

using appimage_env::AppImageScrub;
using appimage_env::compute_scrub;

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// Runs the command with standard output captured and returns what it printed.
std::string output_of(Command& command) {
  command.standard_output(Stdio::Piped);
  auto child = command.spawn();
  EXPECT_TRUE(child) << (child ? "" : child.error().message);
  if (!child) return {};
  std::string text = read_all(child->stdout_fd);
  const auto status = wait_child(child->pid);
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  return text;
}

std::string blocked_mask_of_child(bool prepared) {
  Command command("grep");
  if (prepared) prepare_child_command(command);
  command.args({"SigBlk", "/proc/self/status"});
  return output_of(command);
}

TEST(ChildCommand, StartsChildrenWithAnEmptySignalMask) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);
  // Without the preparation the blocked signals reach the child.
  EXPECT_NE(blocked_mask_of_child(false), "SigBlk:\t0000000000000000\n");
  EXPECT_EQ(blocked_mask_of_child(true), "SigBlk:\t0000000000000000\n");
}

TEST(ChildCommand, ForeignAppImageVariablesDoNotReachTheChild) {
  static std::vector<std::pair<std::string, std::string>> lines;
  ASSERT_TRUE(foundation::log::install_sink([](const foundation::log::Record& record) {
    EXPECT_EQ(record.target, "proc");
    lines.emplace_back(std::string(foundation::log::level_name(record.level)), std::string(record.message));
  }));
  setenv("APPIMAGE", "/home/u/Other.AppImage", 1);
  setenv("OWD", "/home/u", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("XDG_DATA_DIRS", "/tmp/.mount_Ab12/usr/share:/usr/share", 1);
  setenv("KEPT_VARIABLE", "yes", 1);

  Command command("env");
  prepare_child_command(command);
  Command second("env");
  prepare_child_command(second);
  const std::string env = output_of(command);
  EXPECT_EQ(env.find("APPIMAGE="), std::string::npos);
  EXPECT_EQ(env.find("OWD="), std::string::npos);
  EXPECT_EQ(env.find("GSETTINGS_BACKEND="), std::string::npos);
  EXPECT_NE(env.find("\nXDG_DATA_DIRS=/usr/share\n"), std::string::npos) << env;
  EXPECT_NE(env.find("KEPT_VARIABLE=yes"), std::string::npos);
  // The decision is logged once, however many children are prepared.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, "warn");
  EXPECT_EQ(lines[0].second,
            "Scrubbing foreign AppImage environment. Removed variables: APPIMAGE, OWD, GSETTINGS_BACKEND. Removed 1 "
            "foreign XDG_DATA_DIRS entry.");
}

TEST(ChildCommand, GitVariablesAreRemovedFromGitChildren) {
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_CONFIG_COUNT", "GIT_CONFIG_KEY_0", "GIT_CONFIG_VALUE_0",
                           "GIT_CONFIG_KEYS", "GIT_AUTHOR_NAME"})
    setenv(name, "set", 1);
  Command command("env");
  prepare_child_command(command);
  clear_git_environment(command);
  const std::string env = output_of(command);
  for (const char* removed : {"GIT_DIR=", "GIT_WORK_TREE=", "GIT_CONFIG_COUNT=", "GIT_CONFIG_KEY_0=", "GIT_CONFIG_VALUE_0="})
    EXPECT_EQ(env.find(std::string("\n") + removed), std::string::npos) << removed;
  EXPECT_NE(env.find("GIT_CONFIG_KEYS=set"), std::string::npos);
  EXPECT_NE(env.find("GIT_AUTHOR_NAME=set"), std::string::npos);
}

TEST(ChildCommand, EnvironmentOverridesArgumentsFolderAndSpawnErrors) {
  Command command("sh");
  command.args({"-c", "printf '%s|%s|%s' \"$1\" \"$QUARN_X\" \"$(pwd)\"", "sh", "an argument"})
      .env("QUARN_X", "value")
      .current_dir("/usr");
  EXPECT_EQ(output_of(command), "an argument|value|/usr");

  const auto missing = Command("quarn-no-such-program").spawn();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(ChildCommand, ANullStreamLeavesNoExtraDescriptorInTheChild) {
  // Counts the child's descriptors above 2 that name the null device.
  auto extra_null_descriptors = [](Stdio input, Stdio errors) {
    Command command("sh");
    command.args({"-c", "n=0; for f in /proc/$$/fd/*; do case ${f##*/} in 0|1|2) ;; *) "
                        "[ \"$(readlink \"$f\")\" = /dev/null ] && n=$((n+1));; esac; done; echo $n"});
    command.standard_input(input).standard_error(errors);
    return output_of(command);
  };
  // Whatever this test program itself passes on is the baseline.
  EXPECT_EQ(extra_null_descriptors(Stdio::Null, Stdio::Null), extra_null_descriptors(Stdio::Inherit, Stdio::Inherit));
}

TEST(AppImageScrub, DecisionsForInheritedEnvironments) {
  struct Case {
    const char* what;
    std::string exe;
    std::map<std::string, std::string> env;
    std::vector<std::string> removed;
    std::optional<std::string> filtered;
    std::size_t foreign_entries;
  };
  const Case cases[] = {
      {"not an AppImage, a mount folder in the data dirs", "/usr/bin/quarn",
       {{"XDG_DATA_DIRS", "/tmp/.mount_Ab12/usr/share:/usr/share"}}, {}, "/usr/share", 1},
      {"own AppImage keeps its own entries", "/tmp/.mount_Own1/usr/bin/quarn",
       {{"APPDIR", "/tmp/.mount_Own1"}, {"APPIMAGE", "/a/Q.AppImage"}, {"OWD", "/a"},
        {"XDG_DATA_DIRS", "/tmp/.mount_Own1/usr/share:/tmp/.mount_Oth2/share:/usr/share"}},
       {}, "/tmp/.mount_Own1/usr/share:/usr/share", 1},
      {"APPIMAGE alone is foreign", "/usr/bin/quarn",
       {{"APPIMAGE", "/a/O.AppImage"}, {"OWD", "/a"}, {"GSETTINGS_BACKEND", "x"}},
       {"APPIMAGE", "OWD", "GSETTINGS_BACKEND"}, std::nullopt, 0},
      {"unpacked foreign APPDIR", "/usr/bin/quarn",
       {{"APPDIR", "/opt/unpacked"}, {"XDG_DATA_DIRS", "/opt/unpacked/share:/usr/share"}, {"XDG_CACHE_HOME", "/opt/unpacked/cache"}},
       {"APPDIR", "XDG_CACHE_HOME"}, "/usr/share", 1},
      {"every data dir foreign", "/usr/bin/quarn", {{"XDG_DATA_DIRS", "/tmp/.mount_a1/x:/tmp/.mount_b2/y"}},
       {"XDG_DATA_DIRS"}, std::nullopt, 2},
      {"kept empty entries stay", "/usr/bin/quarn", {{"XDG_DATA_DIRS", "/a::/tmp/.mount_bb"}}, {}, "/a:", 1},
      {"empty data dirs are not judged", "/usr/bin/quarn", {{"XDG_DATA_DIRS", ""}, {"GSETTINGS_BACKEND", "x"}}, {},
       std::nullopt, 0},
      {"a bare .mount_ is no mount folder", "/usr/bin/quarn", {{"XDG_DATA_DIRS", "/tmp/.mount_/share:/usr/share"}}, {},
       std::nullopt, 0},
      {"relative cache home", "/usr/bin/quarn", {{"XDG_CACHE_HOME", "cache"}, {"APPIMAGE", ""}}, {}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const AppImageScrub scrub = compute_scrub(c.exe, c.env);
    EXPECT_EQ(scrub.removed_variables, c.removed) << c.what;
    EXPECT_EQ(scrub.filtered_data_dirs, c.filtered) << c.what;
    EXPECT_EQ(scrub.foreign_data_dirs.size(), c.foreign_entries) << c.what;
  }
}

TEST(AppImageScrub, LogLineAndPathRules) {
  EXPECT_EQ(appimage_env::scrub_log_message(AppImageScrub{}), "");
  EXPECT_EQ(appimage_env::scrub_log_message(AppImageScrub{{}, {"/a", "/b"}, "/c"}),
            "Scrubbing foreign AppImage environment. Removed variables: (none). Removed 2 foreign XDG_DATA_DIRS "
            "entries.");
  const std::pair<const char*, const char*> normal[] = {
      {"/a/./b/../c", "/a/c"}, {"/..", "/"}, {"../x", "../x"}, {"", "."}, {"a/../..", ".."}, {"//a//", "/a"}};
  for (const auto& [in, out] : normal) EXPECT_EQ(appimage_env::normalize(in), out) << in;
  EXPECT_TRUE(appimage_env::lies_within("/tmp/.mount_ab/usr", "/tmp/.mount_ab"));
  EXPECT_FALSE(appimage_env::lies_within("/tmp/.mount_abc", "/tmp/.mount_ab"));
  EXPECT_TRUE(appimage_env::lies_within("/x", "/"));
}

}  // namespace
}  // namespace quarn_proc
