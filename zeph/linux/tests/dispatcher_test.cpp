#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "quarn_base/panic.hpp"
#include "zeph/platform_scheduler.hpp"
#include "zeph_ce_linux/linux/dispatcher.hpp"
#include "zeph_scheduler/executor.hpp"

namespace zeph_ce_linux::linux::dispatcher {
namespace {

using namespace std::chrono_literals;
using zeph_scheduler::executor::Async;
using zeph_scheduler::executor::Task;

std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Counts its own destruction and the thread it happened on.
struct Probe {
  std::shared_ptr<std::atomic<int>> drops;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_on;
  Probe(std::shared_ptr<std::atomic<int>> d, std::shared_ptr<std::atomic<std::uint64_t>> t)
      : drops(std::move(d)), dropped_on(std::move(t)) {}
  Probe(Probe&& other) noexcept : drops(std::move(other.drops)), dropped_on(std::move(other.dropped_on)) {}
  ~Probe() {
    if (!drops) return;
    *dropped_on = zeph_scheduler::current_thread_id();
    ++*drops;
  }
};

struct DispatcherTest : ::testing::Test {
  std::shared_ptr<std::atomic<int>> pings = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<LinuxDispatcher> dispatcher =
      std::make_shared<LinuxDispatcher>(LinuxDispatcher::Options{.workers = 3, .wake_main = [p = pings] { ++*p; }});
  zeph::platform_scheduler::Executors executors = zeph::platform_scheduler::make_executors(dispatcher);
  std::shared_ptr<std::atomic<int>> drops = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_on = std::make_shared<std::atomic<std::uint64_t>>(0);

  template <class T>
  T wait(Task<T> task) {
    return executors.foreground.block(zeph_scheduler::Future<T>([](Task<T> t) -> Async<T> { co_return co_await std::move(t); }(std::move(task))));
  }
};

TEST_F(DispatcherTest, WorkersAreNamedByIndexAndShareTheBackgroundQueue) {
  EXPECT_GE(worker_count(), 2u);
  std::vector<Task<std::string>> tasks;
  for (int i = 0; i < 64; ++i) {
    tasks.push_back(executors.background.spawn([]() -> Async<std::string> {
      std::this_thread::sleep_for(1ms);  // keeps one worker busy so the others take work too
      co_return thread_name();
    }));
  }
  std::set<std::string> names;
  for (auto& task : tasks) names.insert(wait(std::move(task)));
  for (const auto& name : names) EXPECT_TRUE(name == "Worker-0" || name == "Worker-1" || name == "Worker-2") << name;
  EXPECT_GE(names.size(), 2u);
}

TEST_F(DispatcherTest, MainThreadWorkPingsTheLoopAndRunsOnlyWhenTheLoopDrains) {
  EXPECT_TRUE(dispatcher->is_main_thread());
  bool on_worker_is_main = true;
  std::thread([&] { on_worker_is_main = dispatcher->is_main_thread(); }).join();
  EXPECT_FALSE(on_worker_is_main);

  std::vector<std::uint64_t> ran_on;
  auto first = executors.foreground.spawn([&]() -> Async<int> {
    ran_on.push_back(zeph_scheduler::current_thread_id());
    co_return 1;
  });
  // A wake-up from another thread: the task becomes runnable from a worker.
  auto [tx, rx] = zeph_scheduler::channel::unbounded<int>();
  auto second = executors.foreground.spawn([&, rx = std::move(rx)]() mutable -> Async<int> {
    auto value = co_await rx.recv();
    ran_on.push_back(zeph_scheduler::current_thread_id());
    co_return value.value_or(0);
  });
  EXPECT_EQ(*pings, 2);
  EXPECT_EQ(dispatcher->main_queue_len(), 2u);
  EXPECT_EQ(dispatcher->drain_main_queue(), 2u);
  executors.background.spawn([tx = std::move(tx)]() -> Async<void> {
    tx.send(7);
    co_return;
  }).detach();
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (*pings < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(*pings, 3);
  EXPECT_EQ(dispatcher->drain_main_queue(), 1u);
  EXPECT_EQ(first.poll(zeph_scheduler::Waker()), 1);
  EXPECT_EQ(second.poll(zeph_scheduler::Waker()), 7);
  EXPECT_EQ(ran_on, (std::vector<std::uint64_t>(2, zeph_scheduler::current_thread_id())));
}

TEST_F(DispatcherTest, ClosedMainQueueDropsQueuedWorkOnTheMainThreadAndKeepsLaterWorkUnrun) {
  auto main = zeph_scheduler::current_thread_id();
  executors.foreground.spawn([p = Probe(drops, dropped_on)]() -> Async<void> { co_return; }).detach();
  auto [tx, rx] = zeph_scheduler::channel::unbounded<int>();
  bool resumed = false;
  auto waiting = executors.foreground.spawn([&, rx = std::move(rx)]() mutable -> Async<void> {
    (void)co_await rx.recv();
    resumed = true;
  });
  EXPECT_EQ(dispatcher->drain_main_queue(), 2u);
  EXPECT_EQ(*drops, 1);  // the first task finished and let its closure go

  executors.foreground.spawn([p = Probe(drops, dropped_on)]() -> Async<void> { co_return; }).detach();
  dispatcher->close_main_queue();
  EXPECT_EQ(*drops, 2);
  EXPECT_EQ(*dropped_on, main);

  const int pings_before = *pings;
  std::thread([tx = std::move(tx)] { tx.send(1); }).join();  // wakes the waiting task from another thread
  EXPECT_EQ(*pings, pings_before);
  EXPECT_FALSE(resumed);
  std::move(waiting).detach();
}

TEST_F(DispatcherTest, DelayedWorkRunsOnTheTimerThreadAfterItsDelay) {
  auto start = std::chrono::steady_clock::now();
  std::string ran_on;
  auto [tx, rx] = zeph_scheduler::channel::unbounded<int>();
  // A raw task scheduled only through `dispatch_after`.
  zeph_scheduler::executor::spawn_raw(
      [&, tx = tx]() -> Async<void> {
        ran_on = thread_name();
        tx.send(1);
        co_return;
      },
      [d = std::weak_ptr<LinuxDispatcher>(dispatcher)](zeph_scheduler::executor::Runnable runnable) {
        if (auto strong = d.lock()) strong->dispatch_after(30ms, std::move(runnable));
      },
      std::source_location::current(), 0)
      .detach();
  auto deadline = start + 20s;
  for (;;) {
    auto [state, value] = rx.try_recv();
    if (value || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_EQ(ran_on, "Timer");
}

TEST_F(DispatcherTest, TimersThatNeverFiredAreCancelledWithTheDispatcher) {
  bool ran = false;
  {
    auto doomed = std::make_shared<LinuxDispatcher>(LinuxDispatcher::Options{.workers = 2});
    zeph_scheduler::executor::spawn_raw(
        [&ran, p = Probe(drops, dropped_on)]() -> Async<void> {
          ran = true;
          co_return;
        },
        [d = std::weak_ptr<LinuxDispatcher>(doomed)](zeph_scheduler::executor::Runnable runnable) {
          if (auto strong = d.lock()) strong->dispatch_after(std::chrono::hours(1), std::move(runnable));
        },
        std::source_location::current(), 0)
        .detach();
  }
  // The dispatcher's end dropped the waiting runnable, which cancelled its task.
  EXPECT_FALSE(ran);
  EXPECT_EQ(*drops, 1);
}

// A panic in background work ends that task, not the thread that ran it: the
// pool and the timer thread go on with the next runnable.
TEST_F(DispatcherTest, PanickingBackgroundWorkEndsItsTaskAndTheThreadGoesOn) {
  auto panicking = [] () -> Async<int> {
    quarn_base::panic("background work failed");
    co_return 0;
  };
  // More panicking tasks than workers: every worker meets one.
  for (int i = 0; i < 6; ++i) executors.background.spawn(panicking).detach();
  EXPECT_EQ(wait(executors.background.spawn([]() -> Async<int> { co_return 7; })), 7);

  auto [tx, rx] = zeph_scheduler::channel::unbounded<std::string>();
  auto on_timer = [d = std::weak_ptr<LinuxDispatcher>(dispatcher)](zeph_scheduler::executor::Runnable runnable) {
    if (auto strong = d.lock()) strong->dispatch_after(1ms, std::move(runnable));
  };
  zeph_scheduler::executor::spawn_raw(panicking, on_timer, std::source_location::current(), 0).detach();
  zeph_scheduler::executor::spawn_raw(
      [tx = tx]() -> Async<void> {
        tx.send(thread_name());
        co_return;
      },
      on_timer, std::source_location::current(), 0)
      .detach();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::optional<std::string> ran_on;
  while (!ran_on && std::chrono::steady_clock::now() < deadline) {
    ran_on = rx.try_recv().second;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(ran_on, "Timer");

  auto realtime = executors.background.spawn_with_priority(zeph_scheduler::Priority::Realtime, panicking);
  std::move(realtime).detach();
}

TEST_F(DispatcherTest, RealtimeWorkGetsAnUnnamedThreadOfItsOwn) {
  auto task = executors.background.spawn_with_priority(zeph_scheduler::Priority::Realtime, []() -> Async<std::string> {
    co_return thread_name();
  });
  auto name = wait(std::move(task));
  EXPECT_FALSE(name.starts_with("Worker-"));
  EXPECT_NE(name, "Timer");
}

}  // namespace
}  // namespace zeph_ce_linux::linux::dispatcher
