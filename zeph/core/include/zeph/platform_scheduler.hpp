#pragma once

// The scheduler of the program: turns the executors' requests into
// operations of the platform dispatcher (main-thread queue, worker queues by
// priority, the timer thread, realtime threads), blocks a thread on a future
// with an optional time-out, and numbers sessions.

#include <atomic>
#include <memory>

#include "zeph_scheduler/platform/dispatcher.hpp"
#include "zeph_scheduler/executor.hpp"
#include "zeph_scheduler/scheduler.hpp"

namespace zeph::platform_scheduler {

using zeph_scheduler::scheduler::SessionId;

class PlatformClock : public zeph_scheduler::scheduler::SchedulerClock {
 public:
  explicit PlatformClock(std::shared_ptr<platform::PlatformDispatcher> dispatcher) : dispatcher_(std::move(dispatcher)) {}
  std::chrono::system_clock::time_point utc_now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point now() override { return dispatcher_->now(); }

 private:
  std::shared_ptr<platform::PlatformDispatcher> dispatcher_;
};

class PlatformScheduler : public zeph_scheduler::scheduler::Scheduler {
 public:
  explicit PlatformScheduler(std::shared_ptr<platform::PlatformDispatcher> dispatcher);

  bool block(std::optional<SessionId> session, const zeph_scheduler::scheduler::PollOnce& future,
             std::optional<std::chrono::nanoseconds> timeout) override;
  void schedule_foreground(SessionId session, Runnable runnable) override;
  void schedule_background_with_priority(Runnable runnable, zeph_scheduler::Priority priority) override;
  void spawn_realtime(std::function<void()> work) override;
  zeph_scheduler::channel::OneshotReceiver<zeph_scheduler::Unit> timer(std::chrono::nanoseconds duration,
                                                                       std::source_location location) override;
  std::shared_ptr<zeph_scheduler::scheduler::SchedulerClock> clock() override { return clock_; }
  SessionId next_session_id() override { return SessionId{next_session_.fetch_add(1)}; }

 private:
  std::shared_ptr<platform::PlatformDispatcher> dispatcher_;
  std::shared_ptr<PlatformClock> clock_;
  std::atomic<std::uint16_t> next_session_{0};
};

// The executors of a platform, built the way the platform's start-up builds
// them: one scheduler for the background executor, a second one for the main
// thread's foreground executor (session 0 of that scheduler).
struct Executors {
  zeph_scheduler::executor::BackgroundExecutor background;
  zeph_scheduler::executor::ForegroundExecutor foreground;
};
Executors make_executors(std::shared_ptr<platform::PlatformDispatcher> dispatcher);

}  // namespace zeph::platform_scheduler
