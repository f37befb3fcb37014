#include "zeph/platform_scheduler.hpp"

#include <condition_variable>
#include <limits>
#include <mutex>

#include "foundation/panic.hpp"

namespace zeph::platform_scheduler {

using zeph_scheduler::Waker;
using zeph_scheduler::WakeTarget;
using zeph_scheduler::executor::Async;
using zeph_scheduler::executor::Runnable;

namespace {

// Parks a thread; a notification that arrives before the park is kept.
class Parker : public WakeTarget {
 public:
  void wake() override {
    {
      std::lock_guard lock(mutex_);
      notified_ = true;
    }
    cv_.notify_one();
  }
  // True when woken, false when the time ran out.
  bool park(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    if (deadline) {
      cv_.wait_until(lock, *deadline, [&] { return notified_; });
    } else {
      cv_.wait(lock, [&] { return notified_; });
    }
    return std::exchange(notified_, false);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool notified_ = false;
};

}  // namespace

PlatformScheduler::PlatformScheduler(std::shared_ptr<platform::PlatformDispatcher> dispatcher)
    : dispatcher_(std::move(dispatcher)), clock_(std::make_shared<PlatformClock>(dispatcher_)) {}

bool PlatformScheduler::block(std::optional<SessionId>, const zeph_scheduler::scheduler::PollOnce& future,
                              std::optional<std::chrono::nanoseconds> timeout) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout) {
    auto now = std::chrono::steady_clock::now();
    if (*timeout > std::chrono::steady_clock::time_point::max() - now) {
      foundation::fatal("overflow when adding duration to instant");
    }
    deadline = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(*timeout);
  }
  auto parker = std::make_shared<Parker>();
  Waker waker(parker);
  if (future(waker)) return true;
  if (!deadline) {
    for (;;) {
      parker->park(std::nullopt);
      if (future(waker)) return true;
    }
  }
  for (;;) {
    auto hook = dispatcher_->blocking_hook();
    bool woken = parker->park(*deadline);
    hook();
    if (woken) {
      if (future(waker)) return true;
      continue;
    }
    if (std::chrono::steady_clock::now() >= *deadline) return false;
    if (future(waker)) return true;
  }
}

void PlatformScheduler::schedule_foreground(SessionId, Runnable runnable) {
  dispatcher_->dispatch_on_main_thread(std::move(runnable), zeph_scheduler::Priority::Medium);
}

void PlatformScheduler::schedule_background_with_priority(Runnable runnable, zeph_scheduler::Priority priority) {
  dispatcher_->dispatch(std::move(runnable), priority);
}

void PlatformScheduler::spawn_realtime(std::function<void()> work) { dispatcher_->spawn_realtime(std::move(work)); }

zeph_scheduler::channel::OneshotReceiver<zeph_scheduler::Unit> PlatformScheduler::timer(std::chrono::nanoseconds duration,
                                                                                      std::source_location location) {
  auto [sender, receiver] = zeph_scheduler::channel::oneshot<zeph_scheduler::Unit>();
  std::weak_ptr<platform::PlatformDispatcher> weak = dispatcher_;
  // Every scheduling of this task goes through the timer thread, so the one
  // run that completes it happens after the full delay.
  auto schedule = [weak, duration](Runnable runnable) {
    if (auto dispatcher = weak.lock()) dispatcher->dispatch_after(duration, std::move(runnable));
  };
  zeph_scheduler::executor::spawn_raw(
      [sender = std::make_shared<zeph_scheduler::channel::OneshotSender<zeph_scheduler::Unit>>(std::move(sender))]()
          -> Async<void> {
        std::move(*sender).send(zeph_scheduler::Unit{});
        co_return;
      },
      schedule, location, 0)
      .detach();
  return std::move(receiver);
}

Executors make_executors(std::shared_ptr<platform::PlatformDispatcher> dispatcher) {
  auto background_scheduler = std::make_shared<PlatformScheduler>(dispatcher);
  auto foreground_scheduler = std::make_shared<PlatformScheduler>(dispatcher);
  auto session = foreground_scheduler->next_session_id();
  return Executors{
      zeph_scheduler::executor::BackgroundExecutor(background_scheduler, dispatcher),
      zeph_scheduler::executor::ForegroundExecutor(foreground_scheduler, dispatcher, session),
  };
}

}  // namespace zeph::platform_scheduler
