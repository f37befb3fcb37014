#include "zeph_scheduler/task.hpp"

#include <atomic>
#include <cstdio>
#include <sstream>
#include <vector>

#include "foundation/panic.hpp"

namespace zeph_scheduler {

std::uint64_t current_thread_id() {
  static std::atomic<std::uint64_t> next{1};
  thread_local const std::uint64_t id = next.fetch_add(1, std::memory_order_relaxed);
  return id;
}

std::string format_location(const std::source_location& location) {
  std::ostringstream out;
  out << location.file_name() << ':' << location.line() << ':' << location.column();
  return out.str();
}

namespace detail {

PollContext*& current_poll() {
  thread_local PollContext* context = nullptr;
  return context;
}

void suspended_outside_leaf() {
  foundation::fatal("a coroutine suspended on something that is not a task, channel or timer");
}

}  // namespace detail

namespace executor {

void fatal_ready_polled_twice() { foundation::fatal("`Task::ready` polled after it returned its value"); }
void fatal_rendezvous_polled_after_consumed() {
  foundation::fatal("internal error: entered unreachable code: a rendezvous task was polled after its receiver was consumed");
}
void fatal_rendezvous_detached_after_consumed() {
  foundation::fatal(
      "internal error: entered unreachable code: a rendezvous task was detached after its receiver was consumed");
}
void fatal_rendezvous_delivered_twice() {
  foundation::fatal("internal error: entered unreachable code: a rendezvous task was delivered twice");
}
void fatal_downcast_mismatch(zeph::TypeIdentity found) {
  char payload[40];
  std::snprintf(payload, sizeof payload, "%016llx%016llx", static_cast<unsigned long long>(found.high),
                static_cast<unsigned long long>(found.low));
  foundation::fatal(std::string("Task::poll: downcast type mismatch (result type ") + payload + ")");
}
void fatal_empty_handle() { foundation::fatal("polled a Task handle that holds no task"); }

void run_at_task_boundary(Runnable runnable) {
  try {
    runnable.run();
  } catch (const foundation::PanicError&) {
    // The task was closed before the panic left it.
  }
}

namespace detail {

RawTask::~RawTask() = default;

void keep_forever(std::shared_ptr<RawTask> task) {
  static std::mutex mutex;
  // Never destroyed: parked tasks must not be dropped at exit either.
  static auto* parked = new std::vector<std::shared_ptr<RawTask>>();
  std::lock_guard lock(mutex);
  parked->push_back(std::move(task));
}

void RawTask::check_final_drop() const noexcept {
  if (has_future() && !on_spawning_thread()) {
    foundation::fatal("local task dropped by a thread that didn't spawn it. Task spawned at " +
                      format_location(meta_.location) + "\n  left: " + std::to_string(local_thread_) +
                      "\n right: " + std::to_string(current_thread_id()));
  }
}

bool RawTask::on_spawning_thread() const { return local_thread_ == 0 || local_thread_ == current_thread_id(); }

void RawTask::schedule_first() {
  {
    std::lock_guard lock(mutex_);
    scheduled_ = true;
  }
  schedule_self();
}

void RawTask::schedule_self() { schedule_(Runnable(shared_from_this())); }

void RawTask::wake() {
  {
    std::lock_guard lock(mutex_);
    if (completed_ || closed_) return;
    if (running_) {
      woken_while_running_ = true;
      return;
    }
    if (scheduled_) return;
    scheduled_ = true;
  }
  schedule_self();
}

void RawTask::drop_future_checked() {
  if (!has_future()) return;
  if (!on_spawning_thread()) {
    foundation::fatal("local task dropped by a thread that didn't spawn it. Task spawned at " +
                      format_location(meta_.location) + "\n  left: " + std::to_string(local_thread_) +
                      "\n right: " + std::to_string(current_thread_id()));
  }
  drop_future();
}

void RawTask::run() {
  Waker awaiter;
  bool cancelled = false;
  {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    if (completed_) return;
    if (closed_) {
      cancelled = true;
      awaiter = std::move(awaiter_);
    } else {
      running_ = true;
    }
  }
  if (cancelled) {
    drop_future_checked();
    awaiter.wake();
    return;
  }
  if (!on_spawning_thread()) {
    foundation::fatal("local task polled by a thread that didn't spawn it. Task spawned at " +
                      format_location(meta_.location));
  }

  std::optional<bool> finished;
  try {
    finished = poll_future(Waker(shared_from_this()));
  } catch (...) {
    // A failure while polling is not the task's result: it unwinds on this
    // thread. The task is over; whoever awaits it learns that it was cancelled.
    {
      std::lock_guard lock(mutex_);
      running_ = false;
      closed_ = true;
      awaiter = std::move(awaiter_);
    }
    drop_future();
    awaiter.wake();
    throw;
  }

  bool reschedule = false;
  bool drop_out = false;
  bool drop_fut = false;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    if (*finished) {
      completed_ = true;
      drop_out = !handle_alive_;
      awaiter = std::move(awaiter_);
    } else if (closed_) {
      drop_fut = true;
      awaiter = std::move(awaiter_);
    } else if (woken_while_running_) {
      woken_while_running_ = false;
      scheduled_ = true;
      reschedule = true;
    }
  }
  if (drop_out) drop_output();
  if (drop_fut) drop_future();
  awaiter.wake();
  if (reschedule) schedule_self();
}

void RawTask::runnable_dropped() {
  Waker awaiter;
  bool drop = false;
  {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    if (completed_ || running_) return;
    closed_ = true;
    awaiter = std::move(awaiter_);
    // A main-thread future is only ever destroyed on its own thread; when the
    // runnable dies elsewhere the future stays in the task until the last
    // reference goes.
    drop = on_spawning_thread();
  }
  if (drop) drop_future();
  awaiter.wake();
}

bool RawTask::poll_handle(const Waker& waker) {
  Waker old;
  std::lock_guard lock(mutex_);
  if (completed_) {
    if (output_taken_) foundation::fatal("Task polled after it returned its output");
    output_taken_ = true;
    return true;
  }
  if (closed_) foundation::fatal("Task polled after it was cancelled. Task spawned at " + format_location(meta_.location));
  old = std::exchange(awaiter_, waker);
  return false;
}

void RawTask::release_handle(bool detach) {
  bool drop_out = false;
  bool drop_fut = false;
  bool reschedule = false;
  Waker old;
  {
    std::lock_guard lock(mutex_);
    handle_alive_ = false;
    old = std::move(awaiter_);
    if (completed_) {
      drop_out = !output_taken_;
    } else if (!detach && !closed_) {
      closed_ = true;
      if (!scheduled_ && !running_) {
        if (on_spawning_thread()) {
          drop_fut = true;
        } else {
          // Let the task's own thread drop the future on its next run.
          scheduled_ = true;
          reschedule = true;
        }
      }
    }
  }
  if (drop_out) drop_output();
  if (drop_fut) drop_future();
  if (reschedule) {
    // `wake` refuses closed tasks, so schedule directly.
    schedule_self();
  }
}

}  // namespace detail
}  // namespace executor
}  // namespace zeph_scheduler
