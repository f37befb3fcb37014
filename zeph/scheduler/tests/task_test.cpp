#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "manual_scheduler.hpp"
#include "zeph_scheduler/executor.hpp"

namespace zeph_scheduler {
namespace {

using executor::BackgroundExecutor;
using executor::ForegroundExecutor;
using executor::Task;
using testing::ManualDispatcher;
using testing::ManualScheduler;

// Counts its own destruction: every closure and future in these tests carries
// one, so a release that happens twice or never shows up in the count.
struct Probe {
  std::shared_ptr<std::atomic<int>> count;
  explicit Probe(std::shared_ptr<std::atomic<int>> c) : count(std::move(c)) {}
  Probe(Probe&& other) noexcept : count(std::move(other.count)) {}
  Probe(const Probe&) = delete;
  ~Probe() {
    if (count) ++*count;
  }
};

struct Env {
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
  std::shared_ptr<ManualDispatcher> dispatcher = std::make_shared<ManualDispatcher>();
  ForegroundExecutor foreground{scheduler, dispatcher, {0}};
  BackgroundExecutor background{scheduler, dispatcher};
  std::shared_ptr<std::atomic<int>> drops = std::make_shared<std::atomic<int>>(0);
};
struct Fixture : ::testing::Test, Env {};

TEST_F(Fixture, SpawnedTaskRunsOnlyWhenScheduledAndAwaitingYieldsItsResult) {
  bool ran = false;
  auto inner = background.spawn([&]() -> Async<int> {
    ran = true;
    co_return 41;
  });
  EXPECT_FALSE(ran);
  auto outer = foreground.spawn([inner = std::move(inner)]() mutable -> Async<int> { co_return co_await std::move(inner) + 1; });
  scheduler->run_all();
  EXPECT_TRUE(ran);
  EXPECT_EQ(outer.poll(Waker()), 42);
}

TEST_F(Fixture, NestedCoroutinesRunInlineAndPassFailuresToTheirCaller) {
  auto child = []() -> Async<int> {
    throw std::runtime_error("child failed");
    co_return 1;
  };
  auto task = foreground.spawn([&]() -> Async<std::string> {
    try {
      co_await child();
    } catch (const std::runtime_error& error) {
      co_return std::string(error.what());
    }
    co_return std::string("no failure");
  });
  EXPECT_EQ(scheduler->run_all(), 1);
  EXPECT_EQ(task.poll(Waker()), "child failed");
}

TEST_F(Fixture, ReleaseOfEveryClosureHappensExactlyOnce) {
  struct Case {
    const char* name;
    std::function<void(Env&)> scenario;
  };
  const Case cases[] = {
      {"completed and awaited",
       [](Env& f) {
         auto task = f.foreground.spawn([p = Probe(f.drops)]() -> Async<int> { co_return 1; });
         f.scheduler->run_all();
         EXPECT_EQ(task.poll(Waker()), 1);
       }},
      {"dropped before it ran",
       [](Env& f) {
         { auto task = f.foreground.spawn([p = Probe(f.drops)]() -> Async<int> { co_return 1; }); }
         f.scheduler->run_all();
       }},
      {"dropped while waiting on a channel",
       [](Env& f) {
         auto [tx, rx] = channel::unbounded<int>();
         auto task = f.foreground.spawn([p = Probe(f.drops), rx = std::move(rx)]() mutable -> Async<int> {
           auto value = co_await rx.recv();
           co_return value.value_or(0);
         });
         f.scheduler->run_all();
         EXPECT_EQ(*f.drops, 0);
         task = Task<int>();
         EXPECT_EQ(*f.drops, 1);
         tx.send(3);  // nobody listens any more
       }},
      {"detached and finished later",
       [](Env& f) {
         auto [tx, rx] = channel::unbounded<int>();
         f.foreground
             .spawn([p = Probe(f.drops), rx = std::move(rx)]() mutable -> Async<int> {
               co_return (co_await rx.recv()).value_or(0);
             })
             .detach();
         f.scheduler->run_all();
         EXPECT_EQ(*f.drops, 0);
         tx.send(5);
         f.scheduler->run_all();
       }},
      {"scheduler gone before the wake-up",
       [](Env& f) {
         auto [tx, rx] = channel::unbounded<int>();
         auto task = f.foreground.spawn([p = Probe(f.drops), rx = std::move(rx)]() mutable -> Async<int> {
           co_return (co_await rx.recv()).value_or(0);
         });
         f.scheduler->run_all();
         std::weak_ptr<ManualScheduler> weak = f.scheduler;
         f.scheduler.reset();
         f.foreground = ForegroundExecutor(nullptr, f.dispatcher, {0});
         f.background = BackgroundExecutor(nullptr, f.dispatcher);
         EXPECT_TRUE(weak.expired());
         tx.send(1);  // the wake-up finds no scheduler: the future is dropped
         EXPECT_EQ(*f.drops, 1);
         std::move(task).detach();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env f;
    c.scenario(f);
    EXPECT_EQ(*f.drops, 1);
  }
}

TEST_F(Fixture, ReadyTaskYieldsItsValueOnceAndDetachDropsIt) {
  auto task = Task<int>::ready(7);
  EXPECT_EQ(task.poll(Waker()), 7);
  EXPECT_DEATH(task.poll(Waker()), "`Task::ready` polled after it returned its value");

  std::optional<Probe> value(Probe{drops});
  auto probe_task = Task<std::shared_ptr<Probe>>::ready(std::make_shared<Probe>(Probe{drops}));
  std::move(probe_task).detach();
  EXPECT_EQ(*drops, 1);
}

TEST_F(Fixture, StaleWakeUpDoesNotResumeACoroutineBeforeItsLeafIsReady) {
  auto [tx, rx] = channel::unbounded<int>();
  auto [other_tx, other_rx] = channel::unbounded<int>();
  int received = -1;
  auto task = foreground.spawn([&, rx = std::move(rx), other_rx = std::move(other_rx)]() mutable -> Async<void> {
    (void)co_await other_rx.recv();   // registers this task's waker with the other channel
    received = (co_await rx.recv()).value_or(-2);
  });
  scheduler->run_all();
  other_tx.send(1);
  scheduler->run_all();
  other_tx.send(2);  // wakes the task although it now waits on `rx`
  scheduler->run_all();
  EXPECT_EQ(received, -1);
  tx.send(9);
  scheduler->run_all();
  EXPECT_EQ(received, 9);
}

TEST_F(Fixture, LocalTaskPolledByAnotherThreadStops) {
  EXPECT_DEATH(
      {
        auto task = foreground.spawn([]() -> Async<int> { co_return 1; });
        std::thread([&] { scheduler->run_all(); }).join();
      },
      "local task polled by a thread that didn't spawn it. Task spawned at .*task_test.cpp:[0-9]+:[0-9]+");
}

TEST_F(Fixture, FailureWhilePollingUnwindsOnTheRunningThread) {
  auto task = foreground.spawn([]() -> Async<int> {
    throw std::logic_error("boom");
    co_return 0;
  });
  EXPECT_THROW(scheduler->run_one(), std::logic_error);
  EXPECT_DEATH(task.poll(Waker()), "Task polled after it was cancelled");
}

TEST_F(Fixture, ZeroTimerIsReadyAtOnceAndOtherTimersWaitForTheirSignal) {
  auto zero = background.timer(std::chrono::nanoseconds(0));
  EXPECT_TRUE(zero.poll(Waker()).has_value());
  EXPECT_EQ(scheduler->queued(), 0u);

  auto timer = background.timer(std::chrono::milliseconds(5));
  scheduler->run_all();
  EXPECT_FALSE(timer.poll(Waker()).has_value());
  scheduler->fire_timers();
  scheduler->run_all();
  EXPECT_TRUE(timer.poll(Waker()).has_value());
}

TEST_F(Fixture, RealtimeTaskRunsOnAThreadOfItsOwn) {
  auto caller = current_thread_id();
  auto task = background.spawn_with_priority(Priority::Realtime, [&]() -> Async<std::uint64_t> { co_return current_thread_id(); });
  EXPECT_EQ(scheduler->queued(), 0u);
  auto id = foreground.block(Future<std::uint64_t>([](Task<std::uint64_t> t) -> Async<std::uint64_t> {
    co_return co_await std::move(t);
  }(std::move(task))));
  EXPECT_NE(id, caller);
}

TEST(Channel, ManyProducersOneConsumerAndTheEndOfAllSenders) {
  auto [tx, rx] = channel::unbounded<int>();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([tx = tx, p] {
      for (int i = 0; i < 1000; ++i) tx.send(p * 1000 + i);
    });
  }
  tx = channel::Sender<int>();
  for (auto& t : producers) t.join();
  long sum = 0;
  int count = 0;
  for (;;) {
    auto [state, value] = rx.try_recv();
    if (state != channel::Receiver<int>::TryRecv::Value) {
      EXPECT_EQ(state, channel::Receiver<int>::TryRecv::Disconnected);
      break;
    }
    sum += *value;
    ++count;
  }
  EXPECT_EQ(count, 4000);
  EXPECT_EQ(sum, 4000L * 3999 / 2);
}

TEST(Channel, SendAfterTheReceiverIsGoneFails) {
  auto [tx, rx] = channel::unbounded<int>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
  EXPECT_TRUE(tx.is_closed());
}

TEST(Session, DebugFormNamesTheNumber) {
  std::ostringstream out;
  out << scheduler::SessionId{3};
  EXPECT_EQ(out.str(), "SessionId(3)");
}

}  // namespace
}  // namespace zeph_scheduler
