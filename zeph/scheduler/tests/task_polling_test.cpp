#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "manual_scheduler.hpp"
#include "zeph_scheduler/executor.hpp"

namespace zeph_scheduler {
namespace {

using executor::AnyValue;
using executor::BackgroundExecutor;
using executor::ForegroundExecutor;
using executor::Task;
using testing::ManualDispatcher;
using testing::ManualScheduler;

// Counts how often it was woken.
struct CountingWaker : WakeTarget {
  std::atomic<int> wakes{0};
  void wake() override { ++wakes; }
};

struct DropCounter {
  std::shared_ptr<std::atomic<int>> count;
  explicit DropCounter(std::shared_ptr<std::atomic<int>> c) : count(std::move(c)) {}
  DropCounter(DropCounter&& other) noexcept : count(std::move(other.count)) {}
  ~DropCounter() {
    if (count) ++*count;
  }
};

struct Polling : ::testing::Test {
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
  std::shared_ptr<ManualDispatcher> dispatcher = std::make_shared<ManualDispatcher>();
  ForegroundExecutor foreground{scheduler, dispatcher, {0}};
  BackgroundExecutor background{scheduler, dispatcher};
  std::shared_ptr<std::atomic<int>> drops = std::make_shared<std::atomic<int>>(0);
};

TEST_F(Polling, RendezvousWaitsForDeliveryAndDeliveryWakesOnlyTheLatestWaker) {
  auto [handle, sender] = executor::rendezvous<int>();
  auto first = std::make_shared<CountingWaker>();
  auto second = std::make_shared<CountingWaker>();
  EXPECT_FALSE(handle.poll(Waker(first)).has_value());
  EXPECT_FALSE(handle.poll(Waker(second)).has_value());

  std::move(sender).deliver(Task<int>::ready(5));
  EXPECT_EQ(first->wakes, 0);
  EXPECT_EQ(second->wakes, 1);
  EXPECT_EQ(handle.poll(Waker()), 5);
}

TEST_F(Polling, DeliveredTaskThatAlreadyFinishedAnswersInTheSamePoll) {
  auto [handle, sender] = executor::rendezvous<std::string>();
  auto finished = background.spawn([]() -> Async<std::string> { co_return "done"; });
  scheduler->run_all();
  std::move(sender).deliver(std::move(finished));
  EXPECT_EQ(handle.poll(Waker()), "done");
}

TEST_F(Polling, ChainOfRendezvousIsFollowedInOnePoll) {
  auto [outer, outer_sender] = executor::rendezvous<int>();
  auto [middle, middle_sender] = executor::rendezvous<int>();
  auto [inner, inner_sender] = executor::rendezvous<int>();
  std::move(inner_sender).deliver(Task<int>::ready(3));
  std::move(middle_sender).deliver(std::move(inner));
  std::move(outer_sender).deliver(std::move(middle));
  EXPECT_EQ(outer.poll(Waker()), 3);
}

TEST_F(Polling, RendezvousHandleDroppedOrDetachedBeforeDelivery) {
  struct Case {
    const char* name;
    bool detach;
    bool runs_to_completion;
  };
  const Case cases[] = {
      {"dropped: the delivered task is cancelled", false, false},
      {"detached: the delivered task runs to completion", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *drops = 0;
    auto [handle, sender] = executor::rendezvous<int>();
    if (c.detach) {
      std::move(handle).detach();
    } else {
      handle = Task<int>();
    }
    bool ran = false;
    auto task = background.spawn([&ran, probe = DropCounter(drops)]() -> Async<int> {
      ran = true;
      co_return 1;
    });
    std::move(sender).deliver(std::move(task));
    scheduler->run_all();
    EXPECT_EQ(ran, c.runs_to_completion);
    EXPECT_EQ(*drops, 1);  // the closure is released exactly once either way
  }
}

TEST_F(Polling, RendezvousHandleDroppedOrDetachedAfterDelivery) {
  for (bool detach : {false, true}) {
    SCOPED_TRACE(detach ? "detached" : "dropped");
    *drops = 0;
    auto [handle, sender] = executor::rendezvous<int>();
    bool ran = false;
    std::move(sender).deliver(background.spawn([&ran, probe = DropCounter(drops)]() -> Async<int> {
      ran = true;
      co_return 1;
    }));
    if (detach) {
      std::move(handle).detach();
    } else {
      handle = Task<int>();
    }
    scheduler->run_all();
    EXPECT_EQ(ran, detach);
    EXPECT_EQ(*drops, 1);
  }
}

TEST_F(Polling, ErasedHandleUnboxesItsResultOfTheExpectedType) {
  auto inner = background.spawn([]() -> Async<AnyValue> { co_return AnyValue::of(std::string("erased")); });
  auto task = Task<std::string>::erased(std::move(inner));
  EXPECT_FALSE(task.poll(Waker()).has_value());
  scheduler->run_all();
  EXPECT_EQ(task.poll(Waker()), "erased");

  auto unit = Task<void>::erased(Task<AnyValue>::ready(AnyValue::of(Unit{})));
  EXPECT_TRUE(unit.poll(Waker()).has_value());
}

TEST_F(Polling, ErasedHandleDroppedCancelsItsInnerTask) {
  bool ran = false;
  {
    auto task = Task<int>::erased(background.spawn([&ran, probe = DropCounter(drops)]() -> Async<AnyValue> {
      ran = true;
      co_return AnyValue::of(1);
    }));
  }
  scheduler->run_all();
  EXPECT_FALSE(ran);
  EXPECT_EQ(*drops, 1);
}

TEST_F(Polling, MisuseStopsWithItsMessage) {
  struct Case {
    const char* name;
    std::function<void()> misuse;
    const char* message;
  };
  const Case cases[] = {
      {"erased result of another type",
       [] {
         auto task = Task<int>::erased(Task<AnyValue>::ready(AnyValue::of(std::string("text"))));
         (void)task.poll(Waker());
       },
       "Task::poll: downcast type mismatch"},
      {"rendezvous delivered twice",
       [] {
         auto [handle, sender] = executor::rendezvous<int>();
         auto copy = sender;
         std::move(sender).deliver(Task<int>::ready(1));
         std::move(copy).deliver(Task<int>::ready(2));
       },
       "internal error: entered unreachable code: a rendezvous task was delivered twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.misuse(), c.message);
  }
}

TEST_F(Polling, DeliveryFromAnotherThreadWakesTheAwaitingTask) {
  auto [handle, sender] = executor::rendezvous<int>();
  int seen = 0;
  auto awaiting = foreground.spawn([&seen, handle = std::move(handle)]() mutable -> Async<void> {
    seen = co_await std::move(handle);
  });
  scheduler->run_all();
  EXPECT_EQ(seen, 0);
  std::thread([sender = std::move(sender)]() mutable { std::move(sender).deliver(Task<int>::ready(8)); }).join();
  scheduler->run_all();
  EXPECT_EQ(seen, 8);
}

}  // namespace
}  // namespace zeph_scheduler
