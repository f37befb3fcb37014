#pragma once

// The task allocation layer: one allocation per task holding the future, its
// output, the schedule function and the spawn metadata; a `Runnable` that
// polls the future once; and the `Task` handle that is awaited, detached or
// dropped (which cancels the work).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <type_traits>
#include <utility>
#include <variant>

#include "zeph_scheduler/async.hpp"
#include "zeph_scheduler/waker.hpp"

namespace zeph_scheduler::executor {

using zeph_scheduler::Async;
using zeph_scheduler::Future;
using zeph_scheduler::Stored;
using zeph_scheduler::Unit;

using Clock = std::chrono::steady_clock;

struct RunnableMeta {
  std::source_location location;
  Clock::time_point spawned_at;
};

class Runnable;
using ScheduleFn = std::function<void(Runnable)>;

namespace detail {

// The type-independent part of a task. All flags are guarded by `mutex`;
// the future and the output are touched only by whoever holds `running`
// (polling) or after `completed`/`closed` were decided under the lock.
class RawTask : public WakeTarget, public std::enable_shared_from_this<RawTask> {
 public:
  RawTask(RunnableMeta meta, ScheduleFn schedule, std::uint64_t local_thread)
      : meta_(meta), schedule_(std::move(schedule)), local_thread_(local_thread) {}
  ~RawTask() override;

  void wake() override;
  void run();
  void runnable_dropped();

  // Handle side.
  bool poll_handle(const Waker& waker);  // true when the output may be taken
  void release_handle(bool detach);

  const RunnableMeta& meta() const { return meta_; }
  void schedule_first();
  void check_final_drop() const noexcept;

 protected:
  virtual std::optional<bool> poll_future(const Waker& waker) = 0;  // true: finished
  virtual void drop_future() noexcept = 0;
  virtual void drop_output() noexcept = 0;
  virtual bool has_future() const noexcept = 0;

 private:
  void schedule_self();
  void drop_future_checked();
  bool on_spawning_thread() const;

  std::mutex mutex_;
  bool scheduled_ = false;
  bool running_ = false;
  bool woken_while_running_ = false;
  bool completed_ = false;
  bool closed_ = false;
  bool handle_alive_ = true;
  bool output_taken_ = false;
  Waker awaiter_;
  RunnableMeta meta_;
  ScheduleFn schedule_;
  std::uint64_t local_thread_;  // 0: may be polled on any thread
};

template <class T, class Fn>
class TypedTask final : public RawTask {
 public:
  TypedTask(RunnableMeta meta, ScheduleFn schedule, std::uint64_t local_thread, Fn fn)
      : RawTask(meta, std::move(schedule), local_thread), fn_(std::move(fn)) {}
  ~TypedTask() override {
    check_final_drop();
    destroy();
  }

  Stored<T> take_output() { return std::move(*output_); }

 protected:
  std::optional<bool> poll_future(const Waker& waker) override {
    if (!future_.valid()) future_ = Future<T>((*fn_)());
    auto result = future_.poll(waker);
    if (!result) return false;
    output_.emplace(std::move(*result));
    future_ = Future<T>();
    fn_.reset();
    return true;
  }
  void drop_future() noexcept override {
    future_ = Future<T>();
    fn_.reset();
  }
  void drop_output() noexcept override { output_.reset(); }
  bool has_future() const noexcept override { return fn_.has_value(); }

 private:
  void destroy() noexcept {
    future_ = Future<T>();
    fn_.reset();
    output_.reset();
  }
  // The callable is kept for as long as the coroutine it made runs, so a
  // coroutine lambda's captures outlive every suspension.
  std::optional<Fn> fn_;
  Future<T> future_;
  std::optional<Stored<T>> output_;
};

}  // namespace detail

// One poll of one task. Dropping a runnable that was never run cancels its
// task (the scheduler that should have run it is gone).
class Runnable {
 public:
  Runnable() = default;
  explicit Runnable(std::shared_ptr<detail::RawTask> task) : task_(std::move(task)) {}
  Runnable(Runnable&&) noexcept = default;
  Runnable& operator=(Runnable&& other) noexcept {
    if (this != &other) {
      reset();
      task_ = std::move(other.task_);
    }
    return *this;
  }
  ~Runnable() { reset(); }

  explicit operator bool() const { return static_cast<bool>(task_); }
  void run() {
    auto task = std::move(task_);
    task->run();
  }
  const RunnableMeta& meta() const { return task_->meta(); }
  // Gives the runnable up without running or cancelling it: a main-thread
  // runnable refused at teardown must not drop its future on this thread.
  void forget() { new std::shared_ptr<detail::RawTask>(std::move(task_)); }

 private:
  void reset() {
    if (auto task = std::move(task_)) task->runnable_dropped();
  }
  std::shared_ptr<detail::RawTask> task_;
};

// The handle of asynchronous work. Awaiting it yields the result once;
// `detach` lets the work finish unobserved; dropping it cancels the work.
template <class T = void>
class [[nodiscard]] Task {
 public:
  Task() = default;
  Task(Task&& other) noexcept : state_(std::exchange(other.state_, std::monostate{})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      release(false);
      state_ = std::exchange(other.state_, std::monostate{});
    }
    return *this;
  }
  ~Task() { release(false); }

  static Task ready(Stored<T> value) {
    Task task;
    task.state_.template emplace<Ready>(Ready{std::move(value)});
    return task;
  }

  template <class Fn>
  static Task from_raw(std::shared_ptr<detail::TypedTask<T, Fn>> raw) {
    Task task;
    task.state_.template emplace<Spawned>(Spawned{raw, [](detail::RawTask* r) {
                                                     return static_cast<detail::TypedTask<T, Fn>*>(r)->take_output();
                                                   }});
    return task;
  }

  void detach() && { release(true); }

  // One poll: the result when it is there, nothing otherwise (the waker is
  // then woken when the result may have arrived).
  std::optional<Stored<T>> poll(const Waker& waker) {
    if (poll_ready(waker)) return take();
    return std::nullopt;
  }

  bool poll_ready(const Waker& waker) {
    if (auto* ready = std::get_if<Ready>(&state_)) {
      if (!ready->value) panic_ready_polled_twice();
      return true;
    }
    if (auto* spawned = std::get_if<Spawned>(&state_)) return spawned->raw->poll_handle(waker);
    panic_empty_handle();
  }
  Stored<T> take() {
    if (auto* ready = std::get_if<Ready>(&state_)) {
      Stored<T> value = std::move(*ready->value);
      ready->value.reset();
      return value;
    }
    auto& spawned = std::get<Spawned>(state_);
    Stored<T> value = spawned.take(spawned.raw.get());
    return value;
  }

  auto operator co_await() & { return AwaitT{LeafAwaiter<Task>(*this)}; }
  auto operator co_await() && { return AwaitT{LeafAwaiter<Task>(*this)}; }

 private:
  struct AwaitT {
    LeafAwaiter<Task> inner;
    bool await_ready() { return inner.await_ready(); }
    bool await_suspend(std::coroutine_handle<> h) { return inner.await_suspend(h); }
    T await_resume() {
      if constexpr (std::is_void_v<T>) {
        inner.await_resume();
      } else {
        return inner.await_resume();
      }
    }
  };
  struct Ready {
    std::optional<Stored<T>> value;
  };
  struct Spawned {
    std::shared_ptr<detail::RawTask> raw;
    Stored<T> (*take)(detail::RawTask*);
  };

  [[noreturn]] static void panic_ready_polled_twice();
  [[noreturn]] static void panic_empty_handle();

  void release(bool detach) {
    if (auto* spawned = std::get_if<Spawned>(&state_)) {
      auto raw = std::move(spawned->raw);
      state_ = std::monostate{};
      raw->release_handle(detach);
    } else {
      state_ = std::monostate{};
    }
  }

  std::variant<std::monostate, Ready, Spawned> state_;
};

[[noreturn]] void fatal_ready_polled_twice();
[[noreturn]] void fatal_empty_handle();

template <class T>
void Task<T>::panic_ready_polled_twice() {
  fatal_ready_polled_twice();
}
template <class T>
void Task<T>::panic_empty_handle() {
  fatal_empty_handle();
}

// What a callable yields when called: an Async<R>.
template <class Fn>
using AsyncOf = std::invoke_result_t<Fn&>;

template <class A>
struct AsyncResult;
template <class R>
struct AsyncResult<Async<R>> {
  using type = R;
};

// Allocates a task for `fn` (a callable returning an Async<R>) with the given
// schedule function and schedules it once. `local_thread` is the id of the
// only thread allowed to poll it, or 0.
template <class Fn>
auto spawn_raw(Fn fn, ScheduleFn schedule, std::source_location location, std::uint64_t local_thread)
    -> Task<typename AsyncResult<AsyncOf<Fn>>::type> {
  using R = typename AsyncResult<AsyncOf<Fn>>::type;
  auto raw = std::make_shared<detail::TypedTask<R, Fn>>(RunnableMeta{location, Clock::now()}, std::move(schedule),
                                                        local_thread, std::move(fn));
  auto task = Task<R>::from_raw(raw);
  raw->schedule_first();
  return task;
}

// A callable that hands out a ready-made Async once.
template <class R>
struct OnceAsync {
  Async<R> async;
  Async<R> operator()() { return std::move(async); }
};

}  // namespace zeph_scheduler::executor
