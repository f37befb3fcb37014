#include "zeph_scheduler/executor.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace zeph_scheduler {

namespace scheduler {
std::ostream& operator<<(std::ostream& out, SessionId id) { return out << "SessionId(" << id.value << ')'; }
}  // namespace scheduler

namespace executor {

ForegroundExecutor::ForegroundExecutor(std::shared_ptr<Scheduler> scheduler,
                                       std::shared_ptr<zeph::platform::PlatformDispatcher> dispatcher, SessionId session)
    : scheduler_(std::move(scheduler)), session_(session), dispatcher_(std::move(dispatcher)) {
  std::weak_ptr<Scheduler> weak = scheduler_;
  schedule_ = [weak, session](Runnable runnable) {
    if (auto strong = weak.lock()) strong->schedule_foreground(session, std::move(runnable));
    // Otherwise the runnable is dropped here, which cancels its task.
  };
}

ScheduleFn BackgroundExecutor::background_schedule(Priority priority) const {
  std::weak_ptr<Scheduler> weak = scheduler_;
  return [weak, priority](Runnable runnable) {
    if (auto strong = weak.lock()) strong->schedule_background_with_priority(std::move(runnable), priority);
  };
}

Task<void> BackgroundExecutor::timer(std::chrono::nanoseconds duration, std::source_location location) const {
  if (duration <= std::chrono::nanoseconds::zero()) return Task<void>::ready(Unit{});
  auto receiver = scheduler_->timer(duration, location);
  return spawn_with_priority(
      Priority::Medium,
      [receiver = std::move(receiver)]() mutable -> Async<void> { co_await receiver.recv(); },
      location);
}

namespace detail {

namespace {
// The queue between a realtime task and its own thread. The thread ends once
// the task (which holds the only sender) is gone.
struct RealtimeQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Runnable> runnables;
  bool closed = false;
};
struct RealtimeSender {
  explicit RealtimeSender(std::shared_ptr<RealtimeQueue> q) : queue(std::move(q)) {}
  // One sender per queue: a copy's end would close the queue under the other.
  RealtimeSender(const RealtimeSender&) = delete;
  RealtimeSender& operator=(const RealtimeSender&) = delete;
  std::shared_ptr<RealtimeQueue> queue;
  ~RealtimeSender() {
    {
      std::lock_guard lock(queue->mutex);
      queue->closed = true;
    }
    queue->ready.notify_all();
  }
};
}  // namespace

ScheduleFn realtime_schedule(Scheduler& scheduler) {
  auto queue = std::make_shared<RealtimeQueue>();
  scheduler.spawn_realtime([queue] {
    std::unique_lock lock(queue->mutex);
    for (;;) {
      queue->ready.wait(lock, [&] { return queue->closed || !queue->runnables.empty(); });
      if (queue->runnables.empty()) return;
      Runnable runnable = std::move(queue->runnables.front());
      queue->runnables.pop_front();
      lock.unlock();
      run_at_task_boundary(std::move(runnable));
      lock.lock();
    }
  });
  auto sender = std::make_shared<RealtimeSender>(queue);
  return [sender](Runnable runnable) {
    {
      std::lock_guard lock(sender->queue->mutex);
      sender->queue->runnables.push_back(std::move(runnable));
    }
    sender->queue->ready.notify_one();
  };
}

}  // namespace detail
}  // namespace executor
}  // namespace zeph_scheduler
