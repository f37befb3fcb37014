#pragma once

// Coroutines of the program. `Async<T>` is the lazy coroutine type every
// asynchronous function returns; nothing runs until it is awaited by another
// coroutine or wrapped in a `Future` and polled (which is what spawning does).
//
// Polling follows one rule so that spurious or stale wake-ups are harmless:
// a coroutine suspends only on a *leaf* (a task handle, a channel receive, a
// timer). The leaf registers the poll's waker and is asked again on the next
// poll; the suspended coroutine is resumed only once its leaf reports ready.

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "zeph_scheduler/waker.hpp"

namespace zeph_scheduler {

// The result type of coroutines that produce nothing.
struct Unit {
  bool operator==(const Unit&) const = default;
};

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

namespace detail {

// What a leaf leaves behind when it suspends: the suspended coroutine and a
// way to ask the leaf whether it is ready now (registering the waker if not).
struct PendingLeaf {
  std::coroutine_handle<> handle;
  void* leaf = nullptr;
  bool (*ready)(void* leaf, const Waker& waker) = nullptr;
};

// One poll in progress on this thread.
struct PollContext {
  const Waker* waker = nullptr;
  PendingLeaf pending;
};

PollContext*& current_poll();
[[noreturn]] void suspended_outside_leaf();

template <class T>
struct ResultSlot {
  std::variant<std::monostate, Stored<T>, std::exception_ptr> value;
  Stored<T> take() {
    if (auto* error = std::get_if<std::exception_ptr>(&value)) std::rethrow_exception(*error);
    return std::move(std::get<Stored<T>>(value));
  }
};

template <class T>
struct PromiseBase {
  ResultSlot<T> result;
  std::coroutine_handle<> continuation;

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
      auto next = self.promise().continuation;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() { result.value = std::current_exception(); }
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Async {
 public:
  struct promise_type : detail::PromiseBase<T> {
    Async get_return_object() { return Async(std::coroutine_handle<promise_type>::from_promise(*this)); }
    template <class U>
    void return_value(U&& value)
      requires(!std::is_void_v<T>)
    {
      this->result.value.template emplace<1>(std::forward<U>(value));
    }
  };

  Async() = default;
  Async(Async&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Async& operator=(Async&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  ~Async() { reset(); }

  bool valid() const { return static_cast<bool>(handle_); }
  bool done() const { return handle_ && handle_.done(); }
  std::coroutine_handle<promise_type> handle() const { return handle_; }
  void reset() {
    if (handle_) std::exchange(handle_, {}).destroy();
  }

  // Awaiting an Async from another coroutine runs it inline, in the same task.
  auto operator co_await() && {
    struct Awaiter {
      std::coroutine_handle<promise_type> child;
      bool await_ready() { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> parent) {
        child.promise().continuation = parent;
        return child;
      }
      T await_resume() {
        if constexpr (std::is_void_v<T>) {
          child.promise().result.take();
        } else {
          return child.promise().result.take();
        }
      }
    };
    return Awaiter{handle_};
  }

 private:
  explicit Async(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  std::coroutine_handle<promise_type> handle_;
};

template <>
struct Async<void>::promise_type : detail::PromiseBase<void> {
  Async get_return_object() { return Async(std::coroutine_handle<promise_type>::from_promise(*this)); }
  void return_void() { result.value.emplace<1>(); }
};

// A coroutine made pollable: the unit that executors run and that blocking
// waits drive. Each poll resumes the coroutine until it finishes or suspends
// on a leaf; a poll while the leaf is still pending runs nothing.
template <class T>
class Future {
 public:
  Future() = default;
  explicit Future(Async<T> root) : root_(std::move(root)) {}
  Future(Future&&) noexcept = default;
  Future& operator=(Future&&) noexcept = default;

  bool valid() const { return root_.valid(); }

  // Polls once. Returns the result when the coroutine has finished; rethrows
  // what the coroutine threw.
  std::optional<Stored<T>> poll(const Waker& waker) {
    detail::PollContext context{&waker, {}};
    auto*& slot = detail::current_poll();
    auto* outer = std::exchange(slot, &context);
    struct Restore {
      detail::PollContext*& slot;
      detail::PollContext* outer;
      ~Restore() { slot = outer; }
    } restore{slot, outer};

    if (!started_) {
      started_ = true;
      root_.handle().resume();
    } else if (pending_.handle) {
      if (!pending_.ready(pending_.leaf, waker)) return std::nullopt;
      auto suspended = std::exchange(pending_, {}).handle;
      suspended.resume();
    }
    if (root_.done()) {
      pending_ = {};
      return root_.handle().promise().result.take();
    }
    if (!context.pending.handle) detail::suspended_outside_leaf();
    pending_ = context.pending;
    return std::nullopt;
  }

 private:
  Async<T> root_;
  bool started_ = false;
  detail::PendingLeaf pending_;
};

// Turns a leaf source (anything with `bool poll_ready(const Waker&)` and
// `take()`) into an awaitable.
template <class Source>
class LeafAwaiter {
 public:
  explicit LeafAwaiter(Source& source) : source_(&source) {}
  bool await_ready() {
    auto* context = detail::current_poll();
    return source_->poll_ready(context ? *context->waker : Waker());
  }
  bool await_suspend(std::coroutine_handle<> handle) {
    auto* context = detail::current_poll();
    if (!context) detail::suspended_outside_leaf();
    context->pending = {handle, this, &LeafAwaiter::ready_thunk};
    return true;
  }
  decltype(auto) await_resume() { return source_->take(); }

 private:
  static bool ready_thunk(void* self, const Waker& waker) {
    return static_cast<LeafAwaiter*>(self)->source_->poll_ready(waker);
  }
  Source* source_;
};

}  // namespace zeph_scheduler
