#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <source_location>

#include "zeph_scheduler/channel.hpp"
#include "zeph_scheduler/priority.hpp"
#include "zeph_scheduler/task.hpp"

namespace zeph_scheduler::scheduler {

// A thread that acts as a main thread for its own foreground executor.
struct SessionId {
  std::uint16_t value = 0;
  bool operator==(const SessionId&) const = default;
};
std::ostream& operator<<(std::ostream& out, SessionId id);  // "SessionId(3)"

struct SchedulerClock {
  virtual ~SchedulerClock() = default;
  virtual std::chrono::system_clock::time_point utc_now() = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
};

// The dedicated session threads started through one scheduler. The quit
// sequence closes the record, so no session starts once the program is
// ending, and waits a bounded time for the running ones to finish their work.
class DedicatedSessions {
 public:
  // Counts a session in; false once the record is closed.
  [[nodiscard]] bool enter();
  // Counts a session out when its thread ends.
  void leave();
  // Refuses further sessions and waits until every running one has ended or
  // `limit` has passed; true when none is left.
  [[nodiscard]] bool close_and_wait(std::chrono::nanoseconds limit);
  std::size_t running();

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t running_ = 0;
  bool closed_ = false;
};

// One poll of a blocked-on future: true once it has finished.
using PollOnce = std::function<bool(const Waker&)>;

class Scheduler {
 public:
  using Runnable = executor::Runnable;
  virtual ~Scheduler() = default;
  virtual bool block(std::optional<SessionId> session, const PollOnce& future,
                     std::optional<std::chrono::nanoseconds> timeout) = 0;
  virtual void schedule_foreground(SessionId session, Runnable runnable) = 0;
  virtual void schedule_background_with_priority(Runnable runnable, Priority priority) = 0;
  virtual void spawn_realtime(std::function<void()> work) = 0;
  void schedule_background(Runnable runnable) { schedule_background_with_priority(std::move(runnable), Priority::Medium); }
  virtual channel::OneshotReceiver<Unit> timer(std::chrono::nanoseconds duration, std::source_location location) = 0;
  virtual std::shared_ptr<SchedulerClock> clock() = 0;
  virtual SessionId next_session_id() = 0;
  // Shared with the session threads, which may outlive the scheduler.
  const std::shared_ptr<DedicatedSessions>& dedicated_sessions() const { return dedicated_sessions_; }

 private:
  std::shared_ptr<DedicatedSessions> dedicated_sessions_ = std::make_shared<DedicatedSessions>();
};

}  // namespace zeph_scheduler::scheduler
