#include "foundation/provider_slot.hpp"

#include <gtest/gtest.h>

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

TEST(ProviderSlotDeathTest, AnEmptySlotStopsTheProgramNamingIt) {
  ProviderSlot<int (*)()> slot;
  EXPECT_DEATH(slot.get("quarn_example::answer"), "^quarn_example::answer must be installed at startup\n");
}

}  // namespace
}  // namespace foundation
