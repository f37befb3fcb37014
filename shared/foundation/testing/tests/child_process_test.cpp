#include "foundation_testing/child_process.hpp"

#include <gtest/gtest.h>

#include <signal.h>

namespace foundation_testing {
namespace {

using namespace std::chrono_literals;

TEST(RunChild, CollectsBothStreamsStdinAndExitCode) {
  const auto result = run_child({.argv = {"sh", "-c", "cat; echo oops >&2; exit 3"}, .stdin_data = "piped"});
  EXPECT_TRUE(result.exited_with(3));
  EXPECT_EQ(result.out, "piped");
  EXPECT_EQ(result.err, "oops\n");
  EXPECT_FALSE(result.timed_out);
}

TEST(RunChild, KillsTheWholeGroupAtTheDeadline) {
  const auto started = std::chrono::steady_clock::now();
  const auto result = run_child({.argv = {"sh", "-c", "sleep 30 & sleep 30"}, .deadline = 300ms});
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.term_signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(RunChild, ReplacesTheEnvironmentWhenAsked) {
  const auto result = run_child({.argv = {"/bin/sh", "-c", "echo \"$ONLY:$HOME\""}, .environment = std::vector<std::string>{"ONLY=1"}});
  EXPECT_EQ(result.out, "1:\n");
}

TEST(RunChild, MissingProgramExits127) {
  EXPECT_TRUE(run_child({.argv = {"/nonexistent/program"}}).exited_with(127));
}

}  // namespace
}  // namespace foundation_testing

TEST(BackgroundChild, RunsBesideTheTestAndCanBeSignalled) {
  foundation_testing::BackgroundChild sleeper({.argv = {"sh", "-c", "echo started; exec sleep 5"}});
  EXPECT_TRUE(sleeper.running());
  for (int i = 0; i < 500; ++i) {
    if (!sleeper.running()) break;
    ::usleep(1000);
  }
  sleeper.signal(SIGTERM);
  const auto result = sleeper.wait(std::chrono::seconds(5));
  EXPECT_EQ(result.term_signal, SIGTERM);
  EXPECT_EQ(result.out, "started\n");
}
