#pragma once

// The interface through which the executors hand work to the platform: the
// main thread's run queue, the worker pool, the timer thread and realtime
// threads. The Linux platform implements it; tests bring their own.

#include <chrono>
#include <functional>

#include "zeph_scheduler/priority.hpp"
#include "zeph_scheduler/task.hpp"

namespace zeph::platform {

class PlatformDispatcher {
 public:
  using Runnable = zeph_scheduler::executor::Runnable;
  using Priority = zeph_scheduler::Priority;

  virtual ~PlatformDispatcher() = default;
  virtual bool is_main_thread() = 0;
  virtual void dispatch(Runnable runnable, Priority priority) = 0;
  virtual void dispatch_on_main_thread(Runnable runnable, Priority priority) = 0;
  virtual void dispatch_after(std::chrono::nanoseconds delay, Runnable runnable) = 0;
  void dispatch_on_main_thread_low(Runnable runnable) {
    dispatch_on_main_thread(std::move(runnable), Priority::Low);
  }
  virtual void spawn_realtime(std::function<void()> work) = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Called after each wait of a blocked thread; nothing to do on Linux.
  virtual std::function<void()> blocking_hook() {
    return [] {};
  }
};

}  // namespace zeph::platform
