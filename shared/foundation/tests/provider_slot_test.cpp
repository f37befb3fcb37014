#include "foundation/provider_slot.hpp"

#include <gtest/gtest.h>

#include <string>

namespace foundation {
namespace {

int one() {
  return 1;
}
int two() {
  return 2;
}

TEST(ProviderSlot, TheFirstProviderStaysAndNullFillsNothing) {
  ProviderSlot<int (*)()> slot;
  EXPECT_EQ(slot.get_or_null(), nullptr);
  slot.fill(nullptr);
  EXPECT_EQ(slot.get_or_null(), nullptr);
  slot.fill(one);
  slot.fill(two);
  EXPECT_EQ(slot.get("answer")(), 1);
}

TEST(OnceSlot, KeepsTheFirstValueOfAnyType) {
  // Slots live as long as the process (their value is never freed), as the
  // components' slots do.
  static OnceSlot<std::string> text;
  EXPECT_EQ(text.get_or_null(), nullptr);
  EXPECT_TRUE(text.fill("first"));
  EXPECT_FALSE(text.fill("second"));
  EXPECT_EQ(text.get("text"), "first");

  static OnceSlot<bool> off;
  EXPECT_TRUE(off.fill(false));
  EXPECT_FALSE(off.fill(true));
  ASSERT_NE(off.get_or_null(), nullptr);
  EXPECT_FALSE(*off.get_or_null()) << "a filled false is a value, not an empty slot";
}

TEST(ProviderSlotDeathTest, AnEmptySlotStopsTheProgramNamingIt) {
  ProviderSlot<int (*)()> slot;
  EXPECT_DEATH(slot.get("quarn_example::answer"), "^quarn_example::answer must be installed at startup\n");
  OnceSlot<std::string> text;
  EXPECT_DEATH((void)text.get("quarn_example::text"), "^quarn_example::text must be installed at startup\n");
}

}  // namespace
}  // namespace foundation
