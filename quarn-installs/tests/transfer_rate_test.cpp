#include "quarn_installs/transfer_rate.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quarn_installs {
namespace {

TEST(TransferRate, TheFirstSampleOnlyRecordsWhereItStands) {
  TransferRate rate;
  rate.update(1000, 10'000);
  EXPECT_EQ(rate.last_sample, (TransferRate::Sample{1000, 10'000}));
  EXPECT_EQ(rate.last_progress_at, 10'000u);
  EXPECT_FALSE(rate.warmup);
  EXPECT_FALSE(rate.shown);
}

TEST(TransferRate, AWarmUpOfHalfASecondMeasuresTheStartAndShowsItAtOnce) {
  TransferRate rate;
  rate.update(0, 0);
  rate.update(1000, 100);  // the first growth starts the warm-up
  EXPECT_EQ(rate.warmup, (TransferRate::Sample{1000, 100}));
  EXPECT_FALSE(rate.shown);
  rate.update(2000, 400);  // 300 ms into it: still nothing
  EXPECT_FALSE(rate.shown);
  // 600 ms after its start, 5000 bytes more: 10,000 bytes per second, shown
  // though shown_at was assigned (to nothing) within the last second.
  rate.update(6000, 700);
  EXPECT_FALSE(rate.warmup);
  EXPECT_DOUBLE_EQ(rate.rate, 5000.0 / 0.6);
  EXPECT_EQ(rate.shown, 8333u);
  EXPECT_EQ(rate.shown_at, 700u);
}

TEST(TransferRate, AShownValueChangesAtMostOnceASecondAndFollowsTheSmoothedRate) {
  TransferRate rate;
  rate.update(0, 0);
  rate.update(1000, 100);
  rate.update(6000, 700);
  ASSERT_EQ(rate.shown, 8333u);
  rate.update(20'000, 1200);  // 500 ms later: smoothed, not shown yet
  EXPECT_EQ(rate.shown, 8333u);
  const double smoothed = rate.rate;
  EXPECT_GT(smoothed, 8333.0);
  rate.update(30'000, 1700);  // 1000 ms after the last assignment
  const double decay = std::exp(0.5 / -3.0);
  const double expected = smoothed + (20'000.0 - smoothed) * (1.0 - decay);
  EXPECT_DOUBLE_EQ(rate.rate, expected);
  EXPECT_EQ(rate.shown, static_cast<std::uint64_t>(std::llround(expected)));
  EXPECT_EQ(rate.shown_at, 1700u);
}

TEST(TransferRate, AStallHidesTheRateAndTheNextGrowthWarmsUpAgain) {
  TransferRate rate;
  rate.update(0, 0);
  rate.update(1000, 100);
  rate.update(6000, 700);
  ASSERT_TRUE(rate.shown);
  rate.update(6000, 3600);  // 2900 ms without growth: refreshed, still shown
  EXPECT_TRUE(rate.shown);
  EXPECT_EQ(rate.shown_at, 3600u);
  rate.update(6000, 3700);  // a stall, but within a second of the last refresh
  EXPECT_TRUE(rate.shown);
  rate.update(6000, 4600);  // the next refresh slot: gone
  EXPECT_FALSE(rate.shown);
  EXPECT_EQ(rate.shown_at, 4600u);
  rate.update(7000, 4700);
  EXPECT_EQ(rate.warmup, (TransferRate::Sample{7000, 4700}));
  EXPECT_FALSE(rate.shown);
}

TEST(TransferRate, AStallCancelsAWarmUpInProgress) {
  TransferRate rate;
  rate.update(0, 0);
  rate.update(1000, 100);
  ASSERT_TRUE(rate.warmup);
  rate.update(1000, 3100);
  EXPECT_FALSE(rate.warmup);
  EXPECT_FALSE(rate.shown);
}

TEST(TransferRate, TheSameTimeChangesNothingAndGoingBackClearsEverything) {
  TransferRate rate;
  rate.update(0, 0);
  rate.update(1000, 100);
  rate.update(6000, 700);
  const TransferRate before = rate;
  rate.update(9000, 700);
  EXPECT_EQ(rate, before) << "a second sample at the same time";

  TransferRate fewer = before;
  fewer.update(10, 800);  // the transfer restarted
  EXPECT_FALSE(fewer.shown);
  EXPECT_FALSE(fewer.warmup);
  EXPECT_EQ(fewer.rate, 0.0);
  EXPECT_EQ(fewer.last_sample, (TransferRate::Sample{10, 800}));
  EXPECT_EQ(fewer.last_progress_at, 800u);

  TransferRate earlier = before;
  earlier.update(7000, 600);  // the clock went back
  EXPECT_FALSE(earlier.shown);
  EXPECT_EQ(earlier.rate, 0.0);
  EXPECT_EQ(earlier.last_sample, (TransferRate::Sample{7000, 600}));
}

TEST(TransferRate, BelowOneBytePerSecondNothingIsShown) {
  TransferRate rate;
  rate.update(0, 0);
  rate.update(1, 1);
  rate.update(2, 10'001);  // 1 byte over 10 s after the warm-up started
  EXPECT_LT(rate.rate, 1.0);
  EXPECT_FALSE(rate.shown);
}

}  // namespace
}  // namespace quarn_installs
