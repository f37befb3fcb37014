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

#include "zeph_scheduler/type_identity.hpp"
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

// Parks a task for the rest of the process: neither run nor destroyed, and
// still reachable, so leak checkers do not report it.
void keep_forever(std::shared_ptr<RawTask> task);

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
  void forget() { detail::keep_forever(std::move(task_)); }

 private:
  void reset() {
    if (auto task = std::move(task_)) task->runnable_dropped();
  }
  std::shared_ptr<detail::RawTask> task_;
};

// Runs one poll on a thread of the background pool, the timer thread or a
// realtime thread. A panic of the task (already logged by the panic hook)
// ends that task, whose awaiter finds it cancelled; the thread goes on with
// its next runnable instead of taking the program down with it.
void run_at_task_boundary(Runnable runnable);

// A sendable value of any type together with its type identity: the result
// of tasks whose type is only known to whoever awaits them.
class AnyValue {
 public:
  AnyValue() = default;
  template <class V>
  static AnyValue of(V value) {
    AnyValue any;
    any.type_ = zeph::type_identity<V>();
    any.value_ = std::make_unique<Holder<V>>(std::move(value));
    return any;
  }
  zeph::TypeIdentity type() const { return type_; }
  bool has_value() const { return static_cast<bool>(value_); }
  // Moves the value out; the caller has checked the type.
  template <class V>
  V take() && {
    return std::move(static_cast<Holder<V>&>(*value_).value);
  }

 private:
  struct Base {
    virtual ~Base() = default;
  };
  template <class V>
  struct Holder final : Base {
    explicit Holder(V v) : value(std::move(v)) {}
    V value;
  };
  zeph::TypeIdentity type_;
  std::unique_ptr<Base> value_;
};

template <class T>
class Task;
template <class T>
class RendezvousSender;

[[noreturn]] void fatal_rendezvous_polled_after_consumed();
[[noreturn]] void fatal_rendezvous_detached_after_consumed();
[[noreturn]] void fatal_rendezvous_delivered_twice();
[[noreturn]] void fatal_downcast_mismatch(zeph::TypeIdentity found);

namespace detail {
// The meeting point of a handle whose task another thread creates later.
template <class T>
struct RendezvousState {
  struct Waiting {
    Waker waker;
  };
  struct Delivered {
    std::unique_ptr<Task<T>> task;
  };
  struct Dropped {};
  struct Detached {};
  struct Consumed {};
  std::mutex mutex;
  std::variant<Waiting, Delivered, Dropped, Detached, Consumed> state;
};
}  // namespace detail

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

  // A handle over a task whose result arrives type-erased; awaiting it
  // unboxes the result, which must be of this handle's type.
  static Task erased(Task<AnyValue> inner) {
    Task task;
    task.state_.template emplace<Erased>(Erased{std::make_unique<Task<AnyValue>>(std::move(inner))});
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
    // A rendezvous handle turns into the delivered task and goes on with it
    // in the same poll, following a chain of rendezvous to its end.
    while (auto* rendezvous = std::get_if<Rendezvous>(&state_)) {
      std::unique_ptr<Task> delivered;
      {
        auto& shared = **rendezvous;
        std::lock_guard lock(shared.mutex);
        auto taken = std::exchange(shared.state, typename detail::RendezvousState<T>::Consumed{});
        if (auto* waiting = std::get_if<typename detail::RendezvousState<T>::Waiting>(&taken)) {
          waiting->waker = waker;  // the latest waker replaces the one stored before
          shared.state = std::move(*waiting);
          return false;
        }
        auto* arrived = std::get_if<typename detail::RendezvousState<T>::Delivered>(&taken);
        if (!arrived) fatal_rendezvous_polled_after_consumed();
        delivered = std::move(arrived->task);
      }
      // The state now says Consumed, so releasing our share of it does nothing.
      state_ = std::exchange(delivered->state_, std::monostate{});
    }
    if (auto* ready = std::get_if<Ready>(&state_)) {
      if (!ready->value) panic_ready_polled_twice();
      return true;
    }
    if (auto* spawned = std::get_if<Spawned>(&state_)) return spawned->raw->poll_handle(waker);
    if (auto* erased = std::get_if<Erased>(&state_)) return erased->inner->poll_ready(waker);
    panic_empty_handle();
  }
  Stored<T> take() {
    if (auto* ready = std::get_if<Ready>(&state_)) {
      Stored<T> value = std::move(*ready->value);
      ready->value.reset();
      return value;
    }
    if (auto* erased = std::get_if<Erased>(&state_)) {
      AnyValue value = erased->inner->take();
      if (value.type() != zeph::type_identity<Stored<T>>()) fatal_downcast_mismatch(value.type());
      return std::move(value).template take<Stored<T>>();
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
  struct Erased {
    std::unique_ptr<Task<AnyValue>> inner;
  };
  using Rendezvous = std::shared_ptr<detail::RendezvousState<T>>;

  template <class U>
  friend class Task;
  template <class U>
  friend std::pair<Task<U>, RendezvousSender<U>> rendezvous();

  [[noreturn]] static void panic_ready_polled_twice();
  [[noreturn]] static void panic_empty_handle();

  void release(bool detach) {
    auto taken = std::exchange(state_, std::monostate{});
    if (auto* spawned = std::get_if<Spawned>(&taken)) {
      spawned->raw->release_handle(detach);
    } else if (auto* erased = std::get_if<Erased>(&taken)) {
      if (detach) std::move(*erased->inner).detach();
      // Otherwise the inner task is dropped with the box, which cancels it.
    } else if (auto* rendezvous = std::get_if<Rendezvous>(&taken)) {
      release_rendezvous(**rendezvous, detach);
    }
  }

  // Wakers and delivered tasks are let go after the lock is released; only a
  // stored waker is dropped under it.
  static void release_rendezvous(detail::RendezvousState<T>& shared, bool detach) {
    using S = detail::RendezvousState<T>;
    std::unique_ptr<Task> delivered;
    {
      std::lock_guard lock(shared.mutex);
      if (detach) {
        auto old = std::exchange(shared.state, typename S::Detached{});
        if (auto* arrived = std::get_if<typename S::Delivered>(&old)) {
          shared.state = typename S::Consumed{};
          delivered = std::move(arrived->task);
        } else if (!std::holds_alternative<typename S::Waiting>(old)) {
          fatal_rendezvous_detached_after_consumed();
        }
      } else if (std::holds_alternative<typename S::Waiting>(shared.state)) {
        shared.state = typename S::Dropped{};
      } else if (auto* arrived = std::get_if<typename S::Delivered>(&shared.state)) {
        delivered = std::move(arrived->task);
        shared.state = typename S::Dropped{};
      }
    }
    if (delivered && detach) std::move(*delivered).detach();
    // Without a detach the delivered task is dropped here, which cancels it.
  }

  std::variant<std::monostate, Ready, Spawned, Erased, Rendezvous> state_;
};

// The delivering side of a rendezvous handle: the thread that creates the
// real task later hands it over here, once.
template <class T>
class RendezvousSender {
 public:
  explicit RendezvousSender(std::shared_ptr<detail::RendezvousState<T>> shared) : shared_(std::move(shared)) {}

  // Hands the task to the handle's owner. A handle dropped meanwhile cancels
  // the task; a detached one lets it run to completion.
  void deliver(Task<T> task) && {
    using S = detail::RendezvousState<T>;
    auto shared = std::move(shared_);
    auto boxed = std::make_unique<Task<T>>(std::move(task));
    Waker waker;
    bool detached = false;
    {
      std::lock_guard lock(shared->mutex);
      auto old = std::exchange(shared->state, typename S::Delivered{std::move(boxed)});
      if (auto* waiting = std::get_if<typename S::Waiting>(&old)) {
        waker = std::move(waiting->waker);
      } else if (std::holds_alternative<typename S::Dropped>(old) || std::holds_alternative<typename S::Detached>(old)) {
        detached = std::holds_alternative<typename S::Detached>(old);
        boxed = std::move(std::get<typename S::Delivered>(shared->state).task);
        shared->state = std::move(old);
      } else {
        fatal_rendezvous_delivered_twice();
      }
    }
    waker.wake();
    if (boxed && detached) std::move(*boxed).detach();
    // A handle that was dropped: the task goes with `boxed`, which cancels it.
  }

 private:
  std::shared_ptr<detail::RendezvousState<T>> shared_;
};

// A handle whose task is delivered later, and the sender that delivers it.
template <class T>
std::pair<Task<T>, RendezvousSender<T>> rendezvous() {
  auto shared = std::make_shared<detail::RendezvousState<T>>();
  Task<T> handle;
  handle.state_.template emplace<typename Task<T>::Rendezvous>(shared);
  return {std::move(handle), RendezvousSender<T>(std::move(shared))};
}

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
