#include "zeph_ce_linux/linux/event_loop.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace zeph_ce_linux::linux::event_loop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

EventLoop new_loop() {
  auto loop = EventLoop::create();
  if (!loop) ADD_FAILURE() << loop.error().text();
  return std::move(*loop);
}

// Runs the loop until `done` or two seconds, one short iteration at a time.
void run_until(EventLoop& loop, const std::function<bool()>& done) {
  const auto until = Clock::now() + 2s;
  while (!done() && Clock::now() < until) ASSERT_TRUE(loop.dispatch(10ms));
}

TEST(EventLoop, TwoPingsBeforeAWakeGiveOneCallback) {
  auto loop = new_loop();
  auto [ping, source] = *make_ping();
  int calls = 0;
  ASSERT_TRUE(loop.handle().insert_ping(std::move(source), [&](PingSource&, PingSource::Drained drained) {
    EXPECT_TRUE(drained.pinged);
    EXPECT_FALSE(drained.closed);
    ++calls;
    return PostAction::Continue;
  }));
  ping.ping();
  ping.ping();
  ASSERT_TRUE(loop.dispatch(0ms));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ping.reads(), 1u);
  ASSERT_TRUE(loop.dispatch(0ms));  // nothing new: no second callback
  EXPECT_EQ(calls, 1);
}

TEST(EventLoop, TheLastDroppedSenderRemovesTheChannelSource) {
  auto loop = new_loop();
  auto [tx, rx] = *channel<int>();
  std::vector<std::optional<int>> seen;
  ASSERT_TRUE(loop.handle().insert_channel<int>(std::move(rx), [&](std::optional<int> message) { seen.push_back(message); }));
  {
    auto copy = tx;
    copy.send(1);
  }
  ASSERT_TRUE(loop.dispatch(0ms));
  EXPECT_EQ(seen, (std::vector<std::optional<int>>{1}));  // one copy is still alive
  tx.send(2);
  { auto gone = std::move(tx); }
  run_until(loop, [&] { return seen.size() == 3; });
  EXPECT_EQ(seen, (std::vector<std::optional<int>>{1, 2, std::nullopt}));
  // The source is gone: later iterations tell nothing more.
  ASSERT_TRUE(loop.dispatch(0ms));
  EXPECT_EQ(seen.size(), 3u);
}

TEST(EventLoop, ASendToAChannelWhoseReceiverIsGoneGivesTheValueBack) {
  auto [tx, rx] = *channel<std::string>();
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.send("kept"), std::optional<std::string>("kept"));
}

TEST(EventLoop, FourThreadsOfTenThousandMessagesKeepPerSenderOrder) {
  auto loop = new_loop();
  auto [tx, rx] = *channel<std::pair<int, int>>();
  std::vector<int> next(4, 0);
  bool closed = false;
  bool in_order = true;
  using Message = std::pair<int, int>;
  auto inserted = loop.handle().insert_channel<Message>(std::move(rx), [&](std::optional<Message> message) {
    if (!message) {
      closed = true;
      return;
    }
    auto [sender, value] = *message;
    if (next[sender] != value) in_order = false;
    next[sender] = value + 1;
  });
  ASSERT_TRUE(inserted);
  std::vector<std::thread> threads;
  for (int sender = 0; sender < 4; ++sender) {
    threads.emplace_back([sender, tx = tx] {
      for (int i = 0; i < 10'000; ++i) tx.send({sender, i});
    });
  }
  { auto gone = std::move(tx); }
  for (auto& thread : threads) thread.join();
  run_until(loop, [&] { return closed; });
  EXPECT_TRUE(closed);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(next, (std::vector<int>(4, 10'000)));
}

TEST(EventLoop, ARepeatingTimerKeepsItsScheduleWithoutDrift) {
  auto loop = new_loop();
  const auto start = Clock::now();
  const auto period = 5ms;
  std::vector<Clock::time_point> deadlines;
  std::vector<Clock::time_point> fired;
  loop.handle().insert_timer(start + period, [&](Clock::time_point deadline) {
    deadlines.push_back(deadline);
    fired.push_back(Clock::now());
    if (deadlines.size() == 20) return TimeoutAction::drop();
    return TimeoutAction::to_instant(deadline + period);
  });
  run_until(loop, [&] { return deadlines.size() == 20; });
  ASSERT_EQ(deadlines.size(), 20u);
  for (std::size_t i = 0; i < deadlines.size(); ++i) {
    // Each deadline is the first plus whole periods, however late a firing was.
    EXPECT_EQ(deadlines[i], start + period * static_cast<int>(i + 1));
    EXPECT_GE(fired[i], deadlines[i]);
  }
}

TEST(EventLoop, TimersFireInDeadlineOrderAndARemovedOneNever) {
  auto loop = new_loop();
  const auto now = Clock::now();
  std::vector<int> order;
  auto handle = loop.handle();
  for (int delay : {30, 10, 20}) {
    handle.insert_timer(now + std::chrono::milliseconds(delay), [&order, delay](Clock::time_point) {
      order.push_back(delay);
      return TimeoutAction::drop();
    });
  }
  auto removed = handle.insert_timer(now + 15ms, [&](Clock::time_point) {
    order.push_back(15);
    return TimeoutAction::drop();
  });
  handle.remove_timer(removed);
  run_until(loop, [&] { return order.size() == 3; });
  EXPECT_EQ(order, (std::vector<int>{10, 20, 30}));
}

TEST(EventLoop, ASourceRemovesItselfInsideItsCallback) {
  struct Case {
    const char* name;
    bool by_token;  // through the handle, or by its callback's answer
  };
  for (const Case& c : {Case{"by token", true}, Case{"by answer", false}}) {
    SCOPED_TRACE(c.name);
    auto loop = new_loop();
    auto handle = loop.handle();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);  // stays readable: level-triggered
    int calls = 0;
    auto token = std::make_shared<SourceToken>();
    *token = *handle.insert_fd(fds[0], Interest{}, [&, token](Readiness readiness) {
      EXPECT_TRUE(readiness.readable);
      ++calls;
      if (c.by_token) {
        handle.remove(*token);
        return PostAction::Continue;
      }
      return PostAction::Remove;
    });
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(loop.dispatch(0ms));
    EXPECT_EQ(calls, 1);
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

TEST(EventLoop, AThousandChainedIdleCallbacksNeverStarveAReadableDescriptor) {
  auto loop = new_loop();
  auto handle = loop.handle();
  int idles_run = 0;
  std::optional<int> idles_when_read;
  std::function<void()> chain = [&] {
    if (++idles_run < 1000) handle.insert_idle(chain);
  };
  handle.insert_idle(chain);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(handle.insert_fd(fds[0], Interest{}, [&](Readiness) {
    char byte;
    EXPECT_EQ(::read(fds[0], &byte, 1), 1);
    idles_when_read = idles_run;
    return PostAction::Remove;
  }));
  ASSERT_TRUE(loop.dispatch(0ms));
  ASSERT_TRUE(loop.dispatch(0ms));
  EXPECT_EQ(idles_run, 2);  // one idle callback per iteration: the next one waits
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  run_until(loop, [&] { return idles_run == 1000; });
  ASSERT_TRUE(idles_when_read.has_value());
  EXPECT_LT(*idles_when_read, 10);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(EventLoop, StopFromACallbackEndsRunAfterThatIterationAndStopBeforeRunReturnsAtOnce) {
  {
    auto loop = new_loop();
    auto signal = loop.signal();
    int idles = 0;
    loop.handle().insert_idle([&] {
      ++idles;
      signal.stop();
      loop.handle().insert_idle([&] { ++idles; });
    });
    ASSERT_TRUE(loop.run());
    EXPECT_EQ(idles, 1);
  }
  {
    auto loop = new_loop();
    loop.signal().stop();
    bool ran = false;
    loop.handle().insert_idle([&] { ran = true; });
    ASSERT_TRUE(loop.run());
    EXPECT_FALSE(ran);
  }
}

TEST(EventLoop, StopAndWakeupFromAnotherThreadEndABlockedRun) {
  auto loop = new_loop();
  auto signal = loop.signal();
  int sleeps = 0;
  loop.handle().set_before_sleep([&] { ++sleeps; });
  std::thread other([signal] {
    std::this_thread::sleep_for(20ms);
    signal.stop();
    signal.wakeup();
  });
  ASSERT_TRUE(loop.run());  // no time-out: only the wake-up ends the wait
  other.join();
  EXPECT_TRUE(signal.stopped());
  EXPECT_GE(sleeps, 1);
}

}  // namespace
}  // namespace zeph_ce_linux::linux::event_loop
