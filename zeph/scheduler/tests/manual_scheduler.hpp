#pragma once

// A scheduler driven by hand: the test thread decides when queued runnables
// run, so the task machinery can be checked step by step.

#include <deque>
#include <mutex>
#include <thread>

#include "zeph_scheduler/executor.hpp"

namespace zeph_scheduler::testing {

using executor::Runnable;

class ManualDispatcher : public zeph::platform::PlatformDispatcher {
 public:
  bool is_main_thread() override { return true; }
  void dispatch(Runnable, Priority) override {}
  void dispatch_on_main_thread(Runnable, Priority) override {}
  void dispatch_after(std::chrono::nanoseconds, Runnable) override {}
  void spawn_realtime(std::function<void()>) override {}
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
};

class ManualScheduler : public scheduler::Scheduler {
 public:
  bool block(std::optional<scheduler::SessionId>, const scheduler::PollOnce& future,
             std::optional<std::chrono::nanoseconds> timeout) override {
    // Runs queued work between polls; enough for tests that block on tasks.
    // Without a time-out it waits as long as it takes (a slow machine or a
    // sanitizer may need far more than a fast one).
    auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::hours(1));
    for (;;) {
      if (future(Waker())) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (!run_one()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void schedule_foreground(scheduler::SessionId, Runnable runnable) override { push(std::move(runnable)); }
  void schedule_background_with_priority(Runnable runnable, Priority) override { push(std::move(runnable)); }
  void spawn_realtime(std::function<void()> work) override { std::thread(std::move(work)).detach(); }
  channel::OneshotReceiver<Unit> timer(std::chrono::nanoseconds, std::source_location) override {
    auto [tx, rx] = channel::oneshot<Unit>();
    timers.push_back(std::move(tx));
    return std::move(rx);
  }
  std::shared_ptr<scheduler::SchedulerClock> clock() override { return nullptr; }
  scheduler::SessionId next_session_id() override { return {next_session++}; }

  void push(Runnable runnable) {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(runnable));
  }
  bool run_one() {
    Runnable runnable;
    {
      std::lock_guard lock(mutex);
      if (queue.empty()) return false;
      runnable = std::move(queue.front());
      queue.pop_front();
    }
    runnable.run();
    return true;
  }
  int run_all() {
    int count = 0;
    while (run_one()) ++count;
    return count;
  }
  std::size_t queued() {
    std::lock_guard lock(mutex);
    return queue.size();
  }
  void fire_timers() {
    for (auto& timer : timers) std::move(timer).send(Unit{});
    timers.clear();
  }

  std::mutex mutex;
  std::deque<Runnable> queue;
  std::vector<channel::OneshotSender<Unit>> timers;
  std::uint16_t next_session = 0;
};

}  // namespace zeph_scheduler::testing
