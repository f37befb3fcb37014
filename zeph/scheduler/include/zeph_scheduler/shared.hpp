#pragma once

// A task that any number of holders can clone and await: every clone
// completes with a copy of the same output, and a finished task answers every
// later poll at once.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "zeph_scheduler/task.hpp"

namespace zeph_scheduler::executor {

template <class T>
class Shared {
  struct State : WakeTarget, std::enable_shared_from_this<State> {
    std::mutex mutex;
    Task<T> task;
    std::optional<Stored<T>> output;
    std::vector<Waker> wakers;

    void wake() override {
      std::vector<Waker> woken;
      {
        std::lock_guard lock(mutex);
        woken.swap(wakers);
      }
      for (auto& waker : woken) waker.wake();
    }
  };

 public:
  explicit Shared(Task<T> task) : state_(std::make_shared<State>()) { state_->task = std::move(task); }

  bool poll_ready(const Waker& waker) {
    std::lock_guard lock(state_->mutex);
    if (state_->output) return true;
    if (auto output = state_->task.poll(Waker(std::static_pointer_cast<WakeTarget>(state_->shared_from_this())))) {
      state_->output.emplace(std::move(*output));
      state_->task = Task<T>();
      return true;
    }
    if (!waker.empty()) state_->wakers.push_back(waker);
    return false;
  }
  Stored<T> take() {
    std::lock_guard lock(state_->mutex);
    return *state_->output;
  }
  // The output when the task has finished, without waiting.
  std::optional<Stored<T>> peek() {
    if (poll_ready(Waker())) return take();
    return std::nullopt;
  }
  auto operator co_await() { return LeafAwaiter<Shared>(*this); }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zeph_scheduler::executor
