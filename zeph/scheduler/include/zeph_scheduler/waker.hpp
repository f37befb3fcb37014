#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>

namespace zeph_scheduler {

// Something that can be told "the thing you waited for may be ready": a
// task that must be polled again, or a thread parked in a blocking wait.
class WakeTarget {
 public:
  virtual ~WakeTarget() = default;
  virtual void wake() = 0;
};

// A cheap, copyable, thread-safe handle to a wake target. An empty waker
// wakes nothing (the "look without waiting" poll uses one).
class Waker {
 public:
  Waker() = default;
  explicit Waker(std::shared_ptr<WakeTarget> target) : target_(std::move(target)) {}
  void wake() const {
    if (target_) target_->wake();
  }
  bool empty() const { return !target_; }
  static Waker noop() { return Waker(); }

 private:
  std::shared_ptr<WakeTarget> target_;
};

// The runtime's identifier of the calling thread: unique for the life of the
// process, read once per thread and cached.
std::uint64_t current_thread_id();

// "file:line:column" of a spawn site.
std::string format_location(const std::source_location& location);

}  // namespace zeph_scheduler
