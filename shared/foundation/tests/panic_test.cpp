#include "foundation/panic.hpp"

#include <gtest/gtest.h>

namespace foundation {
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
}  // namespace foundation

namespace foundation {
namespace {

std::string seen;
void recording_hook(const PanicInfo& info) { seen = std::string(info.message) + "@" + std::to_string(info.location.line()); }

TEST(Panic, RunsTheInstalledHookBeforeThrowingAndHandsBackThePreviousOne) {
  EXPECT_EQ(set_panic_hook(&recording_hook), nullptr);
  const int line = __LINE__ + 1;
  EXPECT_THROW(panic("hooked"), PanicError);
  EXPECT_EQ(seen, "hooked@" + std::to_string(line));
  EXPECT_EQ(set_panic_hook(nullptr), &recording_hook);
}

}  // namespace
}  // namespace foundation
