#include "quarn_proc/panic.hpp"

#include <gtest/gtest.h>

namespace quarn_proc {
namespace {

TEST(Panic, ThrowsThePanicTypeWithItsMessage) {
  try {
    panic("step failed");
    FAIL() << "panic returned";
  } catch (const PanicError& caught) {
    EXPECT_STREQ(caught.what(), "step failed");
  }
}

TEST(FatalDeathTest, WritesTheMessageAndAborts) {
  EXPECT_DEATH(fatal("log provider must be installed at startup"), "^log provider must be installed at startup\n");
}

}  // namespace
}  // namespace quarn_proc
