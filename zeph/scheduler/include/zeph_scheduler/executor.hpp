#pragma once

// The two executors. Foreground tasks run on the thread of their session (the
// main thread for the application's executor) and may hold state that must
// never leave it; background tasks run on the dispatcher's worker threads.
// Neither has a queue of its own: every runnable goes through the scheduler.

#include <chrono>
#include <expected>
#include <memory>
#include <source_location>
#include <type_traits>
#include <utility>

#include "zeph_scheduler/platform/dispatcher.hpp"
#include "zeph_scheduler/async.hpp"
#include "zeph_scheduler/priority.hpp"
#include "zeph_scheduler/scheduler.hpp"
#include "zeph_scheduler/task.hpp"

namespace zeph_scheduler::executor {

using scheduler::Scheduler;
using scheduler::SessionId;

template <class F>
concept AsyncCallable = requires(F& f) { typename AsyncResult<std::invoke_result_t<F&>>::type; };

namespace detail {
template <class F>
auto as_callable(F&& f) {
  if constexpr (AsyncCallable<std::decay_t<F>>) {
    return std::forward<F>(f);
  } else {
    using R = typename AsyncResult<std::decay_t<F>>::type;
    return OnceAsync<R>{std::forward<F>(f)};
  }
}
template <class F>
using CallableOf = decltype(as_callable(std::declval<F>()));
template <class F>
using ResultOf = typename AsyncResult<std::invoke_result_t<CallableOf<F>&>>::type;

ScheduleFn realtime_schedule(Scheduler& scheduler);
}  // namespace detail

class ForegroundExecutor {
 public:
  // The executor of `session`: runnables go to the scheduler's foreground
  // queue of that session. The schedule function holds the scheduler weakly,
  // so waiting tasks never keep it alive.
  ForegroundExecutor(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<zeph::platform::PlatformDispatcher> dispatcher,
                     SessionId session);
  // The executor of a dedicated session: `schedule` hands runnables to the
  // session's own thread.
  ForegroundExecutor(std::shared_ptr<Scheduler> scheduler, ScheduleFn schedule, SessionId session)
      : scheduler_(std::move(scheduler)), schedule_(std::move(schedule)), session_(session) {}

  // Spawns `f` (an Async, or a callable returning one) on this executor. The
  // task may only ever be polled and dropped on the calling thread.
  template <class F>
  Task<detail::ResultOf<F>> spawn(F&& f, std::source_location location = std::source_location::current()) const {
    ScheduleFn schedule = schedule_;
    return spawn_raw(detail::as_callable(std::forward<F>(f)), std::move(schedule), location, current_thread_id());
  }

  // Runs `future` on the calling thread for at most `timeout`. Nothing else
  // runs on the thread meanwhile. Gives the partly run future back when the
  // time ran out.
  template <class T>
  std::expected<Stored<T>, Future<T>> block_with_timeout(std::chrono::nanoseconds timeout, Future<T> future) const {
    std::optional<Stored<T>> result;
    bool done = scheduler_->block(session_, [&](const Waker& waker) {
      if (!result) result = future.poll(waker);
      return result.has_value();
    }, timeout);
    if (done) return std::move(*result);
    return std::unexpected(std::move(future));
  }
  template <class T>
  Stored<T> block(Future<T> future) const {
    std::optional<Stored<T>> result;
    scheduler_->block(session_, [&](const Waker& waker) {
      if (!result) result = future.poll(waker);
      return result.has_value();
    }, std::nullopt);
    return std::move(*result);
  }

  SessionId session_id() const { return session_; }
  const std::shared_ptr<Scheduler>& scheduler() const { return scheduler_; }
  // Empty for a dedicated session's executor.
  const std::shared_ptr<zeph::platform::PlatformDispatcher>& dispatcher() const { return dispatcher_; }

 private:
  std::shared_ptr<Scheduler> scheduler_;
  ScheduleFn schedule_;
  SessionId session_;
  std::shared_ptr<zeph::platform::PlatformDispatcher> dispatcher_;
};

class BackgroundExecutor {
 public:
  BackgroundExecutor(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<zeph::platform::PlatformDispatcher> dispatcher)
      : scheduler_(std::move(scheduler)), dispatcher_(std::move(dispatcher)) {}

  template <class F>
  Task<detail::ResultOf<F>> spawn(F&& f, std::source_location location = std::source_location::current()) const {
    return spawn_with_priority(Priority::Medium, std::forward<F>(f), location);
  }

  // Priority Realtime starts a thread of its own for the task.
  template <class F>
  Task<detail::ResultOf<F>> spawn_with_priority(Priority priority, F&& f,
                                                std::source_location location = std::source_location::current()) const {
    ScheduleFn schedule = priority == Priority::Realtime ? detail::realtime_schedule(*scheduler_)
                                                         : background_schedule(priority);
    return spawn_raw(detail::as_callable(std::forward<F>(f)), std::move(schedule), location, 0);
  }

  // A task that completes once `duration` has passed (at once for zero).
  Task<void> timer(std::chrono::nanoseconds duration, std::source_location location = std::source_location::current()) const;

  bool is_main_thread() const { return dispatcher_->is_main_thread(); }
  const std::shared_ptr<Scheduler>& scheduler() const { return scheduler_; }
  const std::shared_ptr<zeph::platform::PlatformDispatcher>& dispatcher() const { return dispatcher_; }

 private:
  ScheduleFn background_schedule(Priority priority) const;

  std::shared_ptr<Scheduler> scheduler_;
  std::shared_ptr<zeph::platform::PlatformDispatcher> dispatcher_;
};

}  // namespace zeph_scheduler::executor
