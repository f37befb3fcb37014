#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "foundation/log.hpp"
#include "foundation/panic.hpp"
#include "foundation_testing/child_process.hpp"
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

// The pings on an eventfd since it was last read (each ping adds 2).
std::uint64_t take_pings(event_loop::PingSource& source) {
  std::uint64_t counter = 0;
  if (::read(source.fd(), &counter, sizeof counter) != sizeof counter) return 0;
  return counter / 2;
}

struct DispatcherTest : ::testing::Test {
  std::pair<PriorityQueueLoopSender, PriorityQueueLoopReceiver> pair = priority_queue_pair();
  std::optional<PriorityQueueLoopReceiver> main_receiver{std::move(pair.second)};
  event_loop::PingSource main_ping = main_receiver->source();
  int pings = 0;
  std::shared_ptr<LinuxDispatcher> dispatcher =
      std::make_shared<LinuxDispatcher>(std::move(pair.first), LinuxDispatcher::Options{.exact_workers = 3});
  zeph::platform_scheduler::Executors executors = zeph::platform_scheduler::make_executors(dispatcher);
  std::shared_ptr<std::atomic<int>> drops = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_on = std::make_shared<std::atomic<std::uint64_t>>(0);

  std::size_t drain_main_queue() {
    return main_receiver->drain([](Runnable runnable) { runnable.run(); }).handed_on;
  }
  void count_pings() { pings += static_cast<int>(take_pings(main_ping)); }

  template <class T>
  T wait(Task<T> task) {
    return executors.foreground.block(zeph_scheduler::Future<T>([](Task<T> t) -> Async<T> { co_return co_await std::move(t); }(std::move(task))));
  }
};

TEST_F(DispatcherTest, WorkersAreNamedByIndexAndShareTheBackgroundQueue) {
  EXPECT_GE(worker_count(available_processors()), 2u);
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
  count_pings();
  EXPECT_EQ(pings, 2);
  EXPECT_EQ(drain_main_queue(), 2u);
  executors.background.spawn([tx = std::move(tx)]() -> Async<void> {
    tx.send(7);
    co_return;
  }).detach();
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (pings < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
    count_pings();
  }
  EXPECT_EQ(pings, 3);
  EXPECT_EQ(drain_main_queue(), 1u);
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
  EXPECT_EQ(drain_main_queue(), 2u);
  EXPECT_EQ(*drops, 1);  // the first task finished and let its closure go

  executors.foreground.spawn([p = Probe(drops, dropped_on)]() -> Async<void> { co_return; }).detach();
  main_receiver.reset();  // the event loop's end
  EXPECT_EQ(*drops, 2);
  EXPECT_EQ(*dropped_on, main);

  count_pings();
  const int pings_before = pings;
  std::thread([tx = std::move(tx)] { tx.send(1); }).join();  // wakes the waiting task from another thread
  count_pings();
  EXPECT_EQ(pings, pings_before);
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
    auto doomed = std::make_shared<LinuxDispatcher>(priority_queue_pair().first, LinuxDispatcher::Options{.exact_workers = 2});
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
    foundation::panic("background work failed");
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


std::vector<std::string> thread_names_of_this_process() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

TEST(DispatcherWorkers, TheWorkerCountFollowsTheProcessorsAvailableAndNamesItsThreads) {
  struct Case {
    std::optional<std::size_t> available;
    std::size_t workers;
  };
  for (const Case& c : {Case{std::nullopt, 2}, Case{1, 2}, Case{2, 2}, Case{3, 3}, Case{8, 8}}) {
    SCOPED_TRACE(c.available ? std::to_string(*c.available) : "unknown");
    // The workers of the case before end once their dispatcher is gone.
    const auto quiet_by = std::chrono::steady_clock::now() + 5s;
    auto ours = [] {
      std::size_t count = 0;
      for (auto& name : thread_names_of_this_process()) count += name.starts_with("Worker-") || name == "Timer";
      return count;
    };
    while (ours() > 0 && std::chrono::steady_clock::now() < quiet_by) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(worker_count(c.available), c.workers);
    LinuxDispatcher dispatcher(priority_queue_pair().first, {.available_processors = c.available});
    EXPECT_EQ(dispatcher.workers(), c.workers);
    // The threads name themselves once they run: wait for the names.
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < c.workers; ++i) expected.push_back("Worker-" + std::to_string(i));
    expected.push_back("Timer");
    std::multiset<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      seen.clear();
      for (auto& name : thread_names_of_this_process()) {
        if (name.starts_with("Worker-") || name == "Timer") seen.insert(name);
      }
      if (seen.size() >= expected.size() || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(seen, std::multiset<std::string>(expected.begin(), expected.end()));
  }
  EXPECT_GE(available_processors().value_or(0), 1u);
}

// A timer's task can hold the last reference to its dispatcher: the
// dispatcher then ends on its own timer thread, which must not wait for
// itself.
TEST(DispatcherTimer, ADispatcherWhoseLastReferenceEndsOnTheTimerThreadGoesQuietly) {
  auto timers = [] {
    std::size_t count = 0;
    for (auto& name : thread_names_of_this_process()) count += name == "Timer";
    return count;
  };
  std::atomic<bool> ran{false};
  {
    auto owned = std::make_shared<LinuxDispatcher>(priority_queue_pair().first, LinuxDispatcher::Options{.exact_workers = 2});
    zeph_scheduler::executor::spawn_raw(
        [&ran]() -> Async<void> {
          ran = true;
          co_return;
        },
        [owned](Runnable runnable) { owned->dispatch_after(1ms, std::move(runnable)); }, std::source_location::current(), 0)
        .detach();
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while ((!ran || timers() > 0) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(ran);
  EXPECT_EQ(timers(), 0u);
}

TEST_F(DispatcherTest, DelayedWorkRunsOnTheTimerThreadNeverEarlyAndInDeadlineOrder) {
  struct Fired {
    int delay_ms;
    std::chrono::steady_clock::duration after;
    std::string thread;
  };
  std::mutex mutex;
  std::vector<Fired> fired;
  const auto start = std::chrono::steady_clock::now();
  for (int delay_ms : {40, 10, 25, 0}) {
    zeph_scheduler::executor::spawn_raw(
        [&, delay_ms]() -> Async<void> {
          std::lock_guard lock(mutex);
          fired.push_back({delay_ms, std::chrono::steady_clock::now() - start, thread_name()});
          co_return;
        },
        [d = dispatcher, delay_ms](Runnable runnable) { d->dispatch_after(std::chrono::milliseconds(delay_ms), std::move(runnable)); },
        std::source_location::current(), 0)
        .detach();
  }
  const auto deadline = start + 5s;
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (fired.size() == 4 || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(fired.size(), 4u);
  std::vector<int> order;
  for (const auto& f : fired) {
    order.push_back(f.delay_ms);
    EXPECT_GE(f.after, std::chrono::milliseconds(f.delay_ms));
    EXPECT_EQ(f.thread, "Timer");
  }
  EXPECT_EQ(order, (std::vector<int>{0, 10, 25, 40}));
}

// A burst of main-thread work costs a wake-up or two, not one per runnable;
// work dispatched while a pass runs is taken by that pass.
TEST_F(DispatcherTest, TenThousandMainThreadDispatchesCostAFewWakeUps) {
  auto loop = *event_loop::EventLoop::create();
  auto handle = loop.handle();
  ASSERT_TRUE(PriorityQueueLoopReceiver::register_in(std::move(*main_receiver), handle, [](Runnable runnable) { runnable.run(); }));
  main_receiver.reset();
  int ran = 0;
  auto schedule = [d = dispatcher](Runnable runnable) {
    d->dispatch_on_main_thread(std::move(runnable), zeph_scheduler::Priority::Medium);
  };
  for (int i = 0; i < 10'000; ++i) {
    zeph_scheduler::executor::spawn_raw(
        [&ran, schedule, i]() -> Async<void> {
          ++ran;
          if (i == 0) {  // one more queued from inside the pass
            zeph_scheduler::executor::spawn_raw([&ran]() -> Async<void> {
              ++ran;
              co_return;
            }, schedule, std::source_location::current(), 0).detach();
          }
          co_return;
        },
        schedule, std::source_location::current(), 0)
        .detach();
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (ran < 10'001 && std::chrono::steady_clock::now() < deadline) ASSERT_TRUE(loop.dispatch(10ms));
  ASSERT_TRUE(loop.dispatch(0ms));  // the pass that finds nothing and stops asking
  EXPECT_EQ(ran, 10'001);
  EXPECT_LE(dispatcher->main_wakeups(), 3u);
}

// The reference: xoshiro256++ seeded with SplitMix64 from 0, and the weighted
// lane choice 60/30/10 among the non-empty lanes.
struct Reference {
  std::uint64_t s[4];
  Reference() {
    std::uint64_t x = 0;
    for (auto& word : s) {
      std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      word = z ^ (z >> 31);
    }
  }
  static std::uint64_t rotl(std::uint64_t v, int k) { return (v << k) | (v >> (64 - k)); }
  std::uint64_t next() {
    const std::uint64_t result = rotl(s[0] + s[3], 23) + s[0];
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
  }
  bool ratio(std::uint32_t n, std::uint32_t t) {
    if (n == t) return true;
    const auto threshold = static_cast<std::uint64_t>(static_cast<double>(n) / t * 18446744073709551616.0);
    return next() < threshold;
  }
  // The lanes (1 High, 2 Medium, 3 Low) in the order they are served.
  std::vector<int> serve(std::array<int, 3> counts) {
    std::vector<int> order;
    while (counts[0] + counts[1] + counts[2] > 0) {
      std::uint32_t total = (counts[0] ? 60 : 0) + (counts[1] ? 30 : 0) + (counts[2] ? 10 : 0);
      int lane = 3;
      if (counts[0] && ratio(60, total)) {
        lane = 1;
      } else {
        if (counts[0]) total -= 60;
        if (counts[1] && ratio(30, total)) lane = 2;
      }
      --counts[lane - 1];
      order.push_back(lane);
    }
    return order;
  }
};

TEST_F(DispatcherTest, TwoDrainsOfEqualContentsServeTheSamePrioritySequence) {
  using zeph_scheduler::Priority;
  std::vector<int> served;
  auto fill = [&] {
    for (int i = 0; i < 40; ++i) {
      for (Priority priority : {Priority::Low, Priority::Medium, Priority::High}) {
        zeph_scheduler::executor::spawn_raw(
            [&served, priority]() -> Async<void> {
              served.push_back(static_cast<int>(priority));
              co_return;
            },
            [d = dispatcher, priority](Runnable runnable) { d->dispatch_on_main_thread(std::move(runnable), priority); },
            std::source_location::current(), 0)
            .detach();
      }
    }
  };
  const std::vector<int> expected = Reference().serve({40, 40, 40});
  fill();
  EXPECT_EQ(drain_main_queue(), 120u);
  EXPECT_EQ(served, expected);
  served.clear();
  fill();
  EXPECT_EQ(drain_main_queue(), 120u);
  EXPECT_EQ(served, expected);
}

TEST_F(DispatcherTest, AfterTheMainReceiverIsGoneADispatchNeitherRunsDropsNorPings) {
  take_pings(main_ping);
  main_receiver.reset();
  bool ran = false;
  zeph_scheduler::executor::spawn_raw(
      [&ran, p = Probe(drops, dropped_on)]() -> Async<void> {
        ran = true;
        co_return;
      },
      [d = dispatcher](Runnable runnable) { d->dispatch_on_main_thread(std::move(runnable), zeph_scheduler::Priority::High); },
      std::source_location::current(), 0)
      .detach();
  EXPECT_FALSE(ran);
  EXPECT_EQ(*drops, 0);
  EXPECT_EQ(take_pings(main_ping), 0u);
}

TEST_F(DispatcherTest, OptionalTimeIsAlwaysAbsent) {
  EXPECT_EQ(dispatcher->optional_time(), std::nullopt);
  EXPECT_EQ(dispatcher->optional_time(), std::nullopt);
}

// Raising a thread to realtime needs a privilege root has: the case runs in
// a child of this program as an unprivileged user.
TEST(DispatcherRealtime, WithoutThePrivilegeARealtimeThreadWarnsAndRunsAtNormalPriority) {
  if (std::getenv("ZEPH_REALTIME_CHILD")) {
    foundation::log::set_max_level(foundation::log::Level::Trace);
    foundation::log::set_sink([](const foundation::log::Record& record) {
      std::printf("%s|%s|%s\n", std::string(foundation::log::level_name(record.level)).c_str(),
                  std::string(record.target).c_str(), std::string(record.message).c_str());
      std::fflush(stdout);
    });
    LinuxDispatcher dispatcher(priority_queue_pair().first, {.exact_workers = 2});
    std::promise<int> policy;
    dispatcher.spawn_realtime([&policy] {
      int current = -1;
      sched_param param{};
      pthread_getschedparam(pthread_self(), &current, &param);
      policy.set_value(current);
    });
    std::printf("ran with policy %d\n", policy.get_future().get());
    return;
  }
  auto result = foundation_testing::run_child(
      {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", foundation_testing::self_executable(),
                "--gtest_filter=DispatcherRealtime.WithoutThePrivilegeARealtimeThreadWarnsAndRunsAtNormalPriority"},
       .environment = std::vector<std::string>{"ZEPH_REALTIME_CHILD=1"}});
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(result.out.find("warn|zeph_ce_linux::linux::dispatcher|failed to set realtime thread priority\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("ran with policy " + std::to_string(SCHED_OTHER) + "\n"), std::string::npos) << result.out;
}

// The process may open this many more descriptors.
[[maybe_unused]] void limit_descriptors_to(int more) {
  const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(lowest);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(lowest + more);
  setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(DispatcherDeathTest, ProgrammingAndResourceErrorsStopWithTheirMessages) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The sanitizers' runtimes open descriptors of their own, so the limit
  // would stop them first.
  EXPECT_DEATH(
      {
        limit_descriptors_to(0);
        (void)priority_queue_pair();
      },
      "^Failed to create a Ping\\.\n");
  EXPECT_DEATH(
      {
        auto pair = priority_queue_pair();
        limit_descriptors_to(1);  // the timer channel's ping, then nothing for its loop
        LinuxDispatcher dispatcher(std::move(pair.first), {.exact_workers = 1});
        std::this_thread::sleep_for(5s);
      },
      "^Failed to initialize timer loop!\n");
#endif
  EXPECT_DEATH(
      {
        LinuxDispatcher dispatcher(priority_queue_pair().first, {.exact_workers = 0});
        zeph_scheduler::executor::spawn_raw([]() -> Async<void> { co_return; },
                                            [&](Runnable runnable) {
                                              dispatcher.dispatch(std::move(runnable), zeph_scheduler::Priority::Medium);
                                            },
                                            std::source_location::current(), 0)
            .detach();
      },
      "^blocking sender returned without value\n");
  EXPECT_DEATH(
      {
        LinuxDispatcher dispatcher(priority_queue_pair().first, {.exact_workers = 1});
        zeph_scheduler::executor::spawn_raw([]() -> Async<void> { co_return; },
                                            [&](Runnable runnable) {
                                              dispatcher.dispatch(std::move(runnable), zeph_scheduler::Priority::Realtime);
                                            },
                                            std::source_location::current(), 0)
            .detach();
      },
      "^internal error: entered unreachable code: Realtime audio priority runs on a dedicated thread and is never "
      "queued\n");
}

// The timer thread's loop is made to refuse its channel or a timer: the
// thread stops the program rather than losing delayed work.
TEST(DispatcherDeathTest, ATimerLoopThatRefusesItsChannelOrATimerStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        // The destructor joins the timer thread, which stops first.
        LinuxDispatcher dispatcher(priority_queue_pair().first, {.exact_workers = 0, .timer_faults = {.refuse_channel = true}});
      },
      "^Failed to start timer thread\n");
  EXPECT_DEATH(
      {
        LinuxDispatcher dispatcher(priority_queue_pair().first, {.exact_workers = 0, .timer_faults = {.refuse_timer = true}});
        zeph_scheduler::executor::spawn_raw([]() -> Async<void> { co_return; },
                                            [&](Runnable runnable) { dispatcher.dispatch_after(1ms, std::move(runnable)); },
                                            std::source_location::current(), 0)
            .detach();
        std::this_thread::sleep_for(2s);
      },
      "^Failed to start timer\n");
}

}  // namespace
}  // namespace zeph_ce_linux::linux::dispatcher
