#include <gtest/gtest.h>
#include <linux/keyctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kernel_detail.hpp"
#include "quarn_keyring/kernel.hpp"

namespace {

namespace kernel = quarn_keyring::kernel;
namespace kd = quarn_keyring::kernel::detail;

class KernelKeyring : public testing::Test {
 protected:
  void SetUp() override {
    long probe = ::syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, static_cast<long>(kd::session_keyring), 0L);
    if (probe < 0) GTEST_SKIP() << "the kernel key retention service is not reachable here";
  }
  std::string service = "quarn-test-" + std::to_string(::getpid());
};

TEST_F(KernelKeyring, StoreLookupAndRemove) {
  auto absent = kernel::lookup(service, "a");
  ASSERT_TRUE(absent) << absent.error().message;
  EXPECT_EQ(*absent, std::nullopt);
  ASSERT_TRUE(kernel::store(service, "a", "first \xC3\xA9"));
  ASSERT_TRUE(kernel::store(service, "a", "second"));
  EXPECT_EQ(kernel::lookup(service, "a").value(), "second");
  EXPECT_EQ(kernel::remove(service, "a").value(), true);
  auto gone = kernel::lookup(service, "a");
  ASSERT_TRUE(gone) << gone.error().message;
  EXPECT_EQ(*gone, std::nullopt);
  EXPECT_EQ(kernel::remove(service, "a").value(), false);
  EXPECT_EQ(kernel::store(service, "a", "").error().message, "the secret is empty and cannot be stored");
}

TEST_F(KernelKeyring, ValuesGoToThePersistentKeyringWhenThereIsOne) {
  auto persistent = kd::persistent_keyring();
  if (!persistent) GTEST_SKIP() << "this kernel has no persistent keyrings";
  EXPECT_EQ(kd::choose_durable_keyring(), persistent);
  ASSERT_TRUE(kernel::store(service, "p", "durable"));
  auto text = kd::description(service, "p");
  EXPECT_GE(kd::search_key(*persistent, *text, 0), 0);
  kernel::remove(service, "p");
}

TEST_F(KernelKeyring, AStoreUnlinksAnOlderKeyThatWouldHideIt) {
  auto text = kd::description(service, "shadowed");
  long older = kd::add_user_key(*text, "older value", kd::session_keyring);
  ASSERT_GE(older, 0);
  ASSERT_TRUE(kernel::store(service, "shadowed", "newer value"));
  EXPECT_EQ(kernel::lookup(service, "shadowed").value(), "newer value");
  // The read linked the stored key into the session keyring; a second store
  // leaves that link alone.
  ASSERT_TRUE(kernel::store(service, "shadowed", "newest"));
  EXPECT_EQ(kernel::lookup(service, "shadowed").value(), "newest");
  kernel::remove(service, "shadowed");
}

// Runs the probe child's code in a forked child and returns what it printed.
std::pair<std::string, int> probe_child(std::vector<std::string> arguments) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {"pipe failed", -1};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[0]);
    ::_exit(kernel::run_ring_probe_child(arguments));
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[64];
  ssize_t got;
  while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST_F(KernelKeyring, ProbeChildAnswers) {
  std::string nonce = kd::probe_nonce();
  auto text = kd::description(kernel::ring_probe_service, nonce);
  long key = kd::add_user_key(*text, "probe", kd::user_session_keyring);
  ASSERT_GE(key, 0);
  const std::string flag(kernel::ring_probe_argument), probe_service(kernel::ring_probe_service);
  struct Case {
    std::vector<std::string> arguments;
    const char* line;
  };
  const Case cases[] = {
      {{flag, "-5", probe_service, nonce}, "found\n"},
      {{flag, "-5", probe_service, nonce, "ignored"}, "found\n"},
      // The child's own session keyring is new and empty.
      {{flag, "-3", probe_service, nonce}, "absent\n"},
      {{flag, "-5", probe_service, "another nonce"}, "absent\n"},
      {{flag, "+", probe_service, nonce}, "absent\n"},
      {{flag, "1x", probe_service, nonce}, "absent\n"},
      {{flag, "-5"}, "absent\n"},
  };
  for (const auto& c : cases) {
    auto [out, code] = probe_child(c.arguments);
    EXPECT_EQ(out, c.line) << c.arguments[1];
    EXPECT_EQ(code, 0);
  }
  setenv("VORNA_CLI_TEST_FORBID_REAL_KEYRING", "1", 1);
  EXPECT_EQ(probe_child({flag, "-5", service, nonce}).first, "absent\n");
  unsetenv("VORNA_CLI_TEST_FORBID_REAL_KEYRING");
  kd::unlink_key(static_cast<kd::KeySerial>(key), kd::user_session_keyring);
}

TEST_F(KernelKeyring, ChildProbeRejectsTheSessionKeyringAndTheInProcessProbeTakesIt) {
  EXPECT_TRUE(kd::keyring_holds_keys(kd::session_keyring));
  kernel::enable_ring_probe_child();
  ASSERT_TRUE(kd::ring_probe_child_enabled());
  EXPECT_FALSE(kd::child_probe_passes(kd::session_keyring));
  EXPECT_TRUE(kd::child_probe_passes(kd::user_session_keyring));
}

TEST(ProbeNonce, IsFreshEveryTime) {
  auto first = kd::probe_nonce(), second = kd::probe_nonce();
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with("ringcheck-"));
  EXPECT_NE(first.find("-" + std::to_string(::getpid()) + "-"), std::string::npos);
}

}  // namespace
