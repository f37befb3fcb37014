#pragma once

// The Linux dispatcher: where the executors' runnables go. Main-thread work
// is queued for the event loop, which is pinged after every send and drains
// the queue on the main thread; background work is queued for a pool of
// worker threads; delayed work waits on the timer thread; realtime work gets
// a thread of its own.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "zeph_scheduler/platform/dispatcher.hpp"
#include "zeph/queue.hpp"

namespace zeph_ce_linux::linux::dispatcher {

using zeph_scheduler::executor::Runnable;

// max(available parallelism, 2); 2 when the parallelism cannot be read.
std::size_t worker_count();

// The body of a background worker: runs what the queue hands out until the
// queue is empty with no sender left.
void worker_loop(zeph::queue::RunnableReceiver receiver);

// The main thread's event-loop source. Each wake-up takes a fresh copy of
// the receiver and runs every queued item until none is left.
class PriorityQueueLoopReceiver {
 public:
  explicit PriorityQueueLoopReceiver(zeph::queue::RunnableReceiver receiver) : receiver_(std::move(receiver)) {}
  std::size_t drain();

 private:
  zeph::queue::RunnableReceiver receiver_;
};

// A request of `dispatch_after`: run `runnable` once `delay` has passed.
struct TimerAfter {
  std::chrono::nanoseconds delay;
  Runnable runnable;
};

class LinuxDispatcher : public zeph::platform::PlatformDispatcher {
 public:
  struct Options {
    std::size_t workers = worker_count();
    // The event loop's ping; called after every accepted main-thread send,
    // from whatever thread sent.
    std::function<void()> wake_main;
  };
  // Records the calling thread as the main thread.
  explicit LinuxDispatcher(Options options);
  ~LinuxDispatcher() override;
  LinuxDispatcher(const LinuxDispatcher&) = delete;
  LinuxDispatcher& operator=(const LinuxDispatcher&) = delete;

  bool is_main_thread() override;
  void dispatch(Runnable runnable, Priority priority) override;
  void dispatch_on_main_thread(Runnable runnable, Priority priority) override;
  void dispatch_after(std::chrono::nanoseconds delay, Runnable runnable) override;
  void spawn_realtime(std::function<void()> work) override;
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

  // The main thread's source; runs queued main-thread work. Main thread only.
  std::size_t drain_main_queue();
  std::size_t main_queue_len();
  // Teardown of the event loop: the queued main-thread work is dropped here,
  // on the main thread, and later sends are neither run nor dropped.
  void close_main_queue();

 private:
  void timer_loop();

  std::uint64_t main_thread_;
  std::function<void()> wake_main_;
  std::shared_ptr<zeph::queue::PriorityQueueState<Runnable>> main_state_;
  std::mutex main_mutex_;  // guards the two optionals below against a concurrent close
  std::optional<zeph::queue::RunnableSender> main_sender_;
  std::optional<PriorityQueueLoopReceiver> main_receiver_;
  std::optional<zeph::queue::RunnableSender> background_sender_;

  std::mutex timer_mutex_;
  std::condition_variable timer_signal_;
  std::multimap<std::chrono::steady_clock::time_point, Runnable> timers_;
  bool stopping_ = false;
  std::thread timer_thread_;
};

}  // namespace zeph_ce_linux::linux::dispatcher
