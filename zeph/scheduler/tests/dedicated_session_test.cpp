#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log.hpp"
#include "foundation/panic.hpp"
#include "manual_scheduler.hpp"
#include "zeph_scheduler/dedicated.hpp"

namespace zeph_scheduler {
namespace {

using executor::AnyValue;
using executor::ForegroundExecutor;
using executor::Task;
using scheduler::spawn_dedicated;
using testing::ManualScheduler;

// Wakes the test thread that waits on a handle.
class Parker final : public WakeTarget {
 public:
  void wake() override {
    {
      std::lock_guard lock(mutex);
      ++wakes;
    }
    ready.notify_all();
  }
  // Waits until woken at least `count` times in all; false after two seconds.
  bool wait_for_wakes(int count) {
    std::unique_lock lock(mutex);
    return ready.wait_for(lock, std::chrono::seconds(2), [&] { return wakes >= count; });
  }
  std::mutex mutex;
  std::condition_variable ready;
  int wakes = 0;
};

// Polls `task` from the test thread until it gives its result.
template <class T>
Stored<T> await_here(Task<T>& task) {
  auto parker = std::make_shared<Parker>();
  Waker waker(parker);
  for (int seen = 0;; ++seen) {
    if (auto result = task.poll(waker)) return std::move(*result);
    if (!parker->wait_for_wakes(seen + 1)) ADD_FAILURE() << "the task never finished";
  }
}

bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

std::string system_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

struct Names {
  std::string whole;
  std::string system;
  std::uint16_t session = 0;
};

TEST(DedicatedSession, ConsecutiveSessionsGetConsecutiveIdsAndThreadsNamedAfterThem) {
  auto scheduler = std::make_shared<ManualScheduler>();
  scheduler->next_session = 1;  // session 0 is the main thread's
  std::vector<Names> seen;
  for (int i = 0; i < 2; ++i) {
    auto handle = Task<Names>::erased(spawn_dedicated(scheduler, [](ForegroundExecutor executor) -> Async<AnyValue> {
      co_return AnyValue::of(Names{scheduler::dedicated_thread_name(), system_thread_name(), executor.session_id().value});
    }));
    seen.push_back(await_here(handle));
  }
  EXPECT_EQ(seen[0].whole, "spawn_dedicated session SessionId(1)");
  EXPECT_EQ(seen[1].whole, "spawn_dedicated session SessionId(2)");
  EXPECT_EQ(seen[0].session, 1);
  EXPECT_EQ(seen[1].session, 2);
  // The system keeps the first 15 bytes of a thread's name.
  EXPECT_EQ(seen[0].system, "spawn_dedicated");
  EXPECT_TRUE(scheduler::dedicated_thread_name().empty());
  EXPECT_TRUE(wait_until([&] { return scheduler->dedicated_sessions()->running() == 0; }));
}

Async<AnyValue> answer(int value) { co_return AnyValue::of(value); }

TEST(DedicatedSession, AHandleAwaitedBeforeDeliveryWaitsAndTheDeliveryWakesIt) {
  auto scheduler = std::make_shared<ManualScheduler>();
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  // The start-up itself waits for the gate, so the handle is polled before
  // anything was delivered.
  auto handle = Task<int>::erased(spawn_dedicated(scheduler, [opened](ForegroundExecutor) {
    opened.wait();
    return answer(42);
  }));
  auto parker = std::make_shared<Parker>();
  EXPECT_FALSE(handle.poll(Waker(parker)).has_value());
  gate.set_value();
  ASSERT_TRUE(parker->wait_for_wakes(1));
  EXPECT_EQ(await_here(handle), 42);
}

TEST(DedicatedSession, SessionTasksRunOnTheSessionThreadOneAfterAnother) {
  auto scheduler = std::make_shared<ManualScheduler>();
  const auto test_thread = std::this_thread::get_id();
  auto handle = Task<std::vector<int>>::erased(spawn_dedicated(scheduler, [test_thread](ForegroundExecutor executor) -> Async<AnyValue> {
    auto order = std::make_shared<std::vector<int>>();
    auto first = executor.spawn([order, test_thread]() -> Async<void> {
      EXPECT_NE(std::this_thread::get_id(), test_thread);
      order->push_back(1);
      co_return;
    });
    auto second = executor.spawn([order]() -> Async<void> {
      order->push_back(2);
      co_return;
    });
    co_await second;
    co_await first;
    co_return AnyValue::of(*order);
  }));
  EXPECT_EQ(await_here(handle), (std::vector<int>{1, 2}));
}

// Records the thread that destroys it.
struct DropWitness {
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_on;
  explicit DropWitness(std::shared_ptr<std::atomic<std::uint64_t>> d) : dropped_on(std::move(d)) {}
  DropWitness(DropWitness&& other) noexcept : dropped_on(std::move(other.dropped_on)) {}
  ~DropWitness() {
    if (dropped_on) *dropped_on = current_thread_id();
  }
};

// Waits on a second task of the session, so that a cancelled root has
// something left to drop; the witness goes with the root's frame.
Async<AnyValue> detachable_root(ForegroundExecutor executor, [[maybe_unused]] DropWitness witness,
                                std::shared_ptr<std::atomic<bool>> finished) {
  co_await executor.spawn([]() -> Async<void> { co_return; });
  *finished = true;
  co_return AnyValue::of(0);
}

TEST(DedicatedSession, DroppingOrDetachingTheHandleBeforeDelivery) {
  for (const bool detach : {false, true}) {
    SCOPED_TRACE(detach ? "detached" : "dropped");
    auto scheduler = std::make_shared<ManualScheduler>();
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    auto dropped_on = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto session_thread = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto handle = spawn_dedicated(scheduler, [=](ForegroundExecutor executor) {
      *session_thread = current_thread_id();
      opened.wait();
      return detachable_root(std::move(executor), DropWitness(dropped_on), finished);
    });
    if (detach) {
      std::move(handle).detach();
    } else {
      handle = Task<AnyValue>();
    }
    gate.set_value();
    ASSERT_TRUE(wait_until([&] { return scheduler->dedicated_sessions()->running() == 0; }));
    EXPECT_EQ(finished->load(), detach);
    // Either way the root future went on the session's own thread.
    EXPECT_EQ(dropped_on->load(), session_thread->load());
    EXPECT_NE(dropped_on->load(), current_thread_id());
  }
}

TEST(DedicatedSession, APanicEndsOnlyItsTaskAndTheSessionGoesOn) {
  auto scheduler = std::make_shared<ManualScheduler>();
  auto handle = Task<int>::erased(spawn_dedicated(scheduler, [](ForegroundExecutor executor) -> Async<AnyValue> {
    executor.spawn([]() -> Async<void> {
      foundation::panic("session task failed");
      co_return;
    }).detach();
    int value = co_await executor.spawn([]() -> Async<int> { co_return 7; });
    co_return AnyValue::of(value);
  }));
  EXPECT_EQ(await_here(handle), 7);
}

TEST(DedicatedSession, APanickingStartUpEndsItsThreadAndNotTheProgram) {
  auto scheduler = std::make_shared<ManualScheduler>();
  auto handle = spawn_dedicated(scheduler, [](ForegroundExecutor) -> Async<AnyValue> {
    foundation::panic("start-up failed");
  });
  EXPECT_TRUE(wait_until([&] { return scheduler->dedicated_sessions()->running() == 0; }));
  auto parker = std::make_shared<Parker>();
  EXPECT_FALSE(handle.poll(Waker(parker)).has_value());
}

std::vector<std::string>& captured_lines() {
  static std::vector<std::string> lines;
  return lines;
}
void capture(const foundation::log::Record& record) { captured_lines().emplace_back(record.message); }

TEST(DedicatedSession, QuitWaitsForRunningSessionsAndRefusesNewOnes) {
  auto scheduler = std::make_shared<ManualScheduler>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto running = spawn_dedicated(scheduler, [finished](ForegroundExecutor) -> Async<AnyValue> {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    *finished = true;
    co_return AnyValue::of(1);
  });
  std::move(running).detach();
  EXPECT_TRUE(scheduler::join_dedicated_sessions(*scheduler, std::chrono::seconds(2)));
  EXPECT_TRUE(finished->load());

  captured_lines().clear();
  foundation::log::set_sink(&capture);
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto refused = spawn_dedicated(scheduler, [started](ForegroundExecutor) -> Async<AnyValue> {
    *started = true;
    co_return AnyValue::of(1);
  });
  foundation::log::set_sink(nullptr);
  EXPECT_EQ(captured_lines(), (std::vector<std::string>{"failed to spawn dedicated thread"}));
  auto parker = std::make_shared<Parker>();
  EXPECT_FALSE(refused.poll(Waker(parker)).has_value());
  EXPECT_FALSE(started->load());
  EXPECT_EQ(scheduler->dedicated_sessions()->running(), 0u);
}

TEST(DedicatedSession, QuitGivesUpOnASessionThatOutlastsTheLimit) {
  auto scheduler = std::make_shared<ManualScheduler>();
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  spawn_dedicated(scheduler, [opened](ForegroundExecutor) -> Async<AnyValue> {
    opened.wait();
    co_return AnyValue::of(1);
  }).detach();
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(scheduler::join_dedicated_sessions(*scheduler, std::chrono::milliseconds(50)));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(1));
  gate.set_value();
  EXPECT_TRUE(wait_until([&] { return scheduler->dedicated_sessions()->running() == 0; }));
}

}  // namespace
}  // namespace zeph_scheduler
