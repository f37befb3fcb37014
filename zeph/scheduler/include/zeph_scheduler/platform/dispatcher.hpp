#pragma once

// The interface through which the executors hand work to the platform: the
// main thread's run queue, the worker pool, the timer thread and realtime
// threads. The Linux platform implements it; tests bring their own.

#include <chrono>
#include <cstdint>
#include <optional>
#include <functional>

#include "zeph_scheduler/priority.hpp"
#include "zeph_scheduler/task.hpp"

namespace zeph::platform {

// A span of time as whole seconds and the nanoseconds below one second.
struct SecondsAndNanos {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool operator==(const SecondsAndNanos&) const = default;
};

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
  // Kept for the shape of the interface: no caller gives a present answer a
  // meaning, and every dispatcher of the program answers none.
  virtual std::optional<SecondsAndNanos> optional_time() { return std::nullopt; }
  virtual void spawn_realtime(std::function<void()> work) = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Called after each wait of a blocked thread; nothing to do on Linux.
  virtual std::function<void()> blocking_hook() {
    return [] {};
  }
};

}  // namespace zeph::platform
