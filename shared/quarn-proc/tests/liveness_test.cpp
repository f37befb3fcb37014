#include "quarn_proc/liveness.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarn_proc {
namespace {

TEST(PidAlive, OwnDeadOutOfRangeAndForeign) {
  EXPECT_TRUE(pid_alive(getpid()));
  for (const std::int64_t id : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{2147483648}}) EXPECT_FALSE(pid_alive(id));

  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(pid_alive(child));

  // Process 1 belongs to root; seen from an unprivileged user signal 0 fails
  // with EPERM, which still counts as alive.
  const pid_t probe = fork();
  if (probe == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(pid_alive(1) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(probe, &status, 0), probe);
  if (getuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quarn_proc
