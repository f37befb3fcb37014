#include "quarn_installs/retry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "unique_clock.hpp"

namespace quarn_installs {
namespace {

using namespace std::chrono_literals;

TEST(RetryClassification, StatusDecidesElseThePermanentPhrases) {
  struct Case {
    const char* text;
    bool retryable;
  };
  const Case cases[] = {
      {"the server returned HTTP 503", true},
      {"the server returned HTTP 500", true},
      {"the server returned HTTP 408", true},
      {"the server returned HTTP 429", true},
      {"the server returned HTTP 404", false},
      {"the server returned HTTP 403", false},
      {"the server returned HTTP 499", false},
      // The status alone decides, even beside a permanent phrase.
      {"HTTP 503 permission denied", true},
      // Digits that do not fit 16 bits, or none: the phrases decide.
      {"the server returned HTTP 99999", true},
      {"the server returned HTTP 99999 (Permission denied)", false},
      {"HTTP Error: Permission denied", false},
      {"HTTP/1.1 404", true},  // no blank after the letters: not a status
      {"http 404", true},      // the marker is case-sensitive
      {"the connection stalled", true},
      {"writing the file: No space left on device", false},
      {"writing the file: Read-only file system", false},
      {"READ-ONLY", false},
      {"Disk quota exceeded", false},
      {"Access is denied.", false},
      {"Not enough space on the disk", false},
      {"Operation not permitted", false},
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_retryable(c.text), c.retryable) << c.text;
}

TEST(RetryWait, AnAbsentOrStoppedFlagEndsAtOnce) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_while_running(nullptr, 5s));
  EXPECT_TRUE(wait_while_running(std::make_shared<std::atomic<bool>>(false), 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 50ms) << "no 50 ms step was slept";
}

TEST(RetryWait, AFlagThatStaysSetWaitsTheWholeTimeWithinOneStep) {
  const auto running = std::make_shared<std::atomic<bool>>(true);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_while_running(running, 300ms));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 300ms + 50ms + 250ms);  // one step of slack, and more for a loaded machine
}

TEST(RetryWait, AFlagThatClearsEndsTheWaitEarly) {
  const auto running = std::make_shared<std::atomic<bool>>(true);
  std::thread stopper([running] {
    std::this_thread::sleep_for(120ms);
    running->store(false);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_while_running(running, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  stopper.join();
}

TEST(RetryJitter, StaysInTheUnitInterval) {
  for (int i = 0; i < 1000; ++i) {
    const double j = jitter_fraction();
    ASSERT_GE(j, 0.0);
    ASSERT_LT(j, 1.0);
  }
}

TEST(UniqueTimestamps, OneMillisecondGivesConsecutiveStampsAndAStepBackNeverGoesBack) {
  std::atomic<std::uint64_t> last{0};
  EXPECT_EQ(next_unique_timestamp(last, 1000), 1000u);
  EXPECT_EQ(next_unique_timestamp(last, 1000), 1001u);
  EXPECT_EQ(next_unique_timestamp(last, 1000), 1002u);
  EXPECT_EQ(next_unique_timestamp(last, 900), 1003u) << "the clock stepped back";
  EXPECT_EQ(next_unique_timestamp(last, 5000), 5000u);
}

TEST(UniqueTimestamps, StayStrictlyIncreasingAcrossEightThreads) {
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  std::vector<std::vector<std::uint64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < kEach; ++i) seen[t].push_back(unique_timestamp_ms());
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::uint64_t> all;
  for (const auto& stamps : seen) {
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
    EXPECT_EQ(std::adjacent_find(stamps.begin(), stamps.end()), stamps.end());
    all.insert(all.end(), stamps.begin(), stamps.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a stamp was handed out twice";
  EXPECT_GT(all.front(), 1'700'000'000'000u);
}

}  // namespace
}  // namespace quarn_installs
