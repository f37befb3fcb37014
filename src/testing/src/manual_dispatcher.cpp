#include <algorithm>

#include "quarn_zeph_testing/harness.hpp"

namespace quarn_zeph_testing {

ManualDispatcher::ManualDispatcher() : main_thread_(std::this_thread::get_id()), now_(std::chrono::steady_clock::now()) {}

bool ManualDispatcher::is_main_thread() { return std::this_thread::get_id() == main_thread_ && !in_background_; }

void ManualDispatcher::dispatch(Runnable runnable, Priority) {
  std::lock_guard lock(mutex_);
  background_queue_.push_back(std::move(runnable));
}

void ManualDispatcher::dispatch_on_main_thread(Runnable runnable, Priority) {
  std::lock_guard lock(mutex_);
  main_queue_.push_back(std::move(runnable));
}

void ManualDispatcher::dispatch_after(std::chrono::nanoseconds delay, Runnable runnable) {
  std::lock_guard lock(mutex_);
  timers_.push_back(Timer{now_ + delay, timer_order_++, std::move(runnable)});
}

void ManualDispatcher::spawn_realtime(std::function<void()> work) { std::thread(std::move(work)).detach(); }

std::chrono::steady_clock::time_point ManualDispatcher::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

std::optional<zeph::platform::PlatformDispatcher::Runnable> ManualDispatcher::take_next() {
  std::lock_guard lock(mutex_);
  if (!main_queue_.empty()) {
    Runnable next = std::move(main_queue_.front());
    main_queue_.pop_front();
    in_background_ = false;
    return next;
  }
  if (!background_queue_.empty()) {
    Runnable next = std::move(background_queue_.front());
    background_queue_.pop_front();
    in_background_ = true;
    return next;
  }
  return std::nullopt;
}

std::size_t ManualDispatcher::run_until_idle() {
  std::size_t ran = 0;
  while (auto next = take_next()) {
    next->run();
    in_background_ = false;
    ++ran;
  }
  return ran;
}

void ManualDispatcher::advance(std::chrono::nanoseconds by) {
  run_until_idle();
  std::chrono::steady_clock::time_point until;
  {
    std::lock_guard lock(mutex_);
    until = now_ + by;
  }
  for (;;) {
    std::optional<Runnable> fire;
    {
      std::lock_guard lock(mutex_);
      auto due = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
      });
      if (due == timers_.end() || due->due > until) {
        now_ = until;
        break;
      }
      now_ = std::max(now_, due->due);
      fire = std::move(due->runnable);
      timers_.erase(due);
    }
    fire->run();
    run_until_idle();
  }
  run_until_idle();
}

std::size_t ManualDispatcher::pending_timers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

}  // namespace quarn_zeph_testing
