#include "quarn_proc/probe.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "foundation_testing/temp_dir.hpp"

namespace quarn_proc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using foundation_testing::TempDirTest;

Command shell(const std::string& script) {
  Command command("sh");
  prepare_child_command(command);
  command.args({"-c", script});
  return command;
}

// Gone, or a zombie waiting for a parent that is not this test.
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// No such process at all: reaped, not a zombie.
bool becomes_reaped(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

bool becomes_gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

pid_t pid_in(const std::filesystem::path& file) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

TEST(Probe, EveryExitIsFinishedWithItsStatus) {
  struct Case {
    std::string script;
    std::string out, err;
    int exit_code;   // -1: ended by the signal below
    int signal = 0;
  };
  const Case cases[] = {
      {"exit 0", "", "", 0},
      {"printf out; printf err >&2; exit 3", "out", "err", 3},
      {"kill -TERM $$", "", "", -1, SIGTERM},
  };
  for (const auto& c : cases) {
    const auto outcome = run_with_timeout(shell(c.script), default_deadline());
    ASSERT_TRUE(outcome.finished()) << c.script << ": " << outcome.error.message;
    EXPECT_EQ(outcome.output.standard_output, c.out) << c.script;
    EXPECT_EQ(outcome.output.standard_error, c.err) << c.script;
    if (c.exit_code >= 0) {
      EXPECT_TRUE(WIFEXITED(outcome.output.status) && WEXITSTATUS(outcome.output.status) == c.exit_code) << c.script;
    } else {
      EXPECT_TRUE(WIFSIGNALED(outcome.output.status) && WTERMSIG(outcome.output.status) == c.signal) << c.script;
    }
  }
}

TEST(Probe, AMissingProgramFailsWithNotFound) {
  Command command("quarn-no-such-program-anywhere");
  prepare_child_command(command);
  const auto outcome = run_with_timeout(command, default_deadline());
  ASSERT_EQ(outcome.kind, ProbeOutcome::Kind::Failed);
  EXPECT_EQ(outcome.error.code, ENOENT);
}

TEST(Probe, LargeOutputOnBothStreamsArrivesWhole) {
  // Far more than a pipe holds: the child would block if the streams were not drained while it runs.
  const auto outcome = run_with_timeout(
      shell("yes abcdefg | head -c 3000000; yes 12345 | head -c 2000000 >&2; yes abcdefg | head -c 1000000"),
      Clock::now() + 60s);
  ASSERT_TRUE(outcome.finished()) << outcome.error.message;
  std::string expected_out;
  while (expected_out.size() < 3000000) expected_out += "abcdefg\n";
  expected_out.resize(3000000);
  std::string more;
  while (more.size() < 1000000) more += "abcdefg\n";
  more.resize(1000000);
  expected_out += more;
  std::string expected_err;
  while (expected_err.size() < 2000000) expected_err += "12345\n";
  expected_err.resize(2000000);
  EXPECT_TRUE(outcome.output.standard_output == expected_out);
  EXPECT_TRUE(outcome.output.standard_error == expected_err);
}

TEST(Probe, StandardInputIsTheNullDeviceWhateverTheCallerSet) {
  Command command = shell("cat; echo done");
  command.standard_input(Stdio::Piped);
  const auto outcome = run_with_timeout(command, Clock::now() + 30s);
  ASSERT_TRUE(outcome.finished()) << outcome.error.message;
  EXPECT_EQ(outcome.output.standard_output, "done\n");
}

using ProbeTree = TempDirTest;

TEST_F(ProbeTree, AChildPastTheDeadlineIsKilledAndReaped) {
  const auto file = temp / "pid";
  // Room for the shell to start and write its pid on a loaded machine.
  const auto deadline = Clock::now() + 1500ms;
  const auto outcome = run_with_timeout(shell("echo $$ > " + file.string() + "; exec sleep 60"), deadline);
  EXPECT_TRUE(outcome.timed_out());
  EXPECT_GE(Clock::now(), deadline);
  // Nowhere near the minute the child meant to sleep.
  EXPECT_LT(Clock::now() - deadline, 30s);
  const pid_t pid = pid_in(file);
  ASSERT_GT(pid, 0);
  // Reaped by the run, or by its reaper thread when the kill took longer than
  // 100 ms on a loaded machine: no zombie of this test remains.
  EXPECT_TRUE(becomes_reaped(pid));
}

// A group kill reaches the grandchild only when the child leads a session.
TEST_F(ProbeTree, ATimeOutKillsTheWholeTreeOfASessionLeader) {
  for (const bool own_session : {true, false}) {
    const auto file = temp / (own_session ? "own" : "shared");
    Command command = shell("sleep 60 & echo $! > " + file.string() + "; wait");
    if (own_session) command.pre_exec(&start_new_session);
    const auto outcome = run_with_timeout(command, Clock::now() + 1500ms);
    EXPECT_TRUE(outcome.timed_out());
    const pid_t grandchild = pid_in(file);
    ASSERT_GT(grandchild, 0);
    if (own_session) {
      EXPECT_TRUE(becomes_gone(grandchild));
    } else {
      std::this_thread::sleep_for(200ms);
      EXPECT_FALSE(process_gone(grandchild));
      ::kill(grandchild, SIGKILL);
    }
  }
}

TEST_F(ProbeTree, ADescendantHoldingAStreamMakesItATimeOutWithNothingKilled) {
  const auto file = temp / "pid";
  const auto deadline = Clock::now() + 1000ms;
  const auto outcome = run_with_timeout(shell("sleep 30 & echo $! > " + file.string() + "; exit 0"), deadline);
  EXPECT_TRUE(outcome.timed_out());
  EXPECT_GE(Clock::now(), deadline);
  const pid_t background = pid_in(file);
  ASSERT_GT(background, 0);
  EXPECT_FALSE(process_gone(background));
  ::kill(background, SIGKILL);
}

TEST(WaitUntil, ReapsAnExitedChildAndReportsARunningOne) {
  Command command("sleep");
  command.arg("0.2");
  auto child = command.spawn();
  ASSERT_TRUE(child);
  const auto early = wait_until(*child, Clock::now());
  ASSERT_TRUE(early);
  EXPECT_FALSE(*early);
  const auto late = wait_until(*child, Clock::now() + 30s);
  ASSERT_TRUE(late);
  ASSERT_TRUE(*late);
  EXPECT_TRUE(WIFEXITED(**late));
  EXPECT_EQ(child->status, *late);
}

using FileKind = TempDirTest;

TEST_F(FileKind, TellsUnlinkedMemoryFilesFromOthers) {
  const int memory = ::memfd_create("probe", MFD_CLOEXEC);
  ASSERT_GE(memory, 0);
  EXPECT_EQ(executable_file_kind("/proc/self/fd/" + std::to_string(memory)), 1);
  ::close(memory);

  EXPECT_EQ(executable_file_kind(temp.write_file("plain", "x")), 2);
  const auto missing = executable_file_kind(temp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(FileKindShm, ATmpfsFileCountsOnlyOnceUnlinked) {
  const std::filesystem::path shm = "/dev/shm/quarn-proc-kind-" + std::to_string(::getpid());
  const int fd = ::open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) GTEST_SKIP() << "no /dev/shm here to make a tmpfs file in";
  const std::string by_fd = "/proc/self/fd/" + std::to_string(fd);
  EXPECT_EQ(executable_file_kind(by_fd), 2);
  ::unlink(shm.c_str());
  EXPECT_EQ(executable_file_kind(by_fd), 1);
  ::close(fd);
}

}  // namespace
}  // namespace quarn_proc
