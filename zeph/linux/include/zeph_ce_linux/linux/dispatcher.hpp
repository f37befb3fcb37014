#pragma once

// The Linux dispatcher: where the executors' runnables go. Main-thread work
// waits in a prioritised queue whose ping wakes the client's event loop;
// background work is queued for a pool of worker threads; delayed work goes
// to the "Timer" thread, which runs its own event loop; realtime work gets a
// thread of its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "zeph_scheduler/platform/dispatcher.hpp"
#include "zeph/queue.hpp"
#include "zeph_ce_linux/linux/event_loop.hpp"

namespace zeph_ce_linux::linux::dispatcher {

using zeph_scheduler::executor::Runnable;

// The processors this process may run on (its affinity mask), or none when
// that cannot be read.
std::optional<std::size_t> available_processors();
// Two workers when the count is unknown or below 3, else one per processor.
std::size_t worker_count(std::optional<std::size_t> available);

// The body of a background worker: runs what the queue hands out until the
// queue is empty with no sender left.
void worker_loop(zeph::queue::RunnableReceiver receiver);

// The sending end of the main thread's queue: each accepted send pings the
// event loop.
class PriorityQueueLoopSender {
 public:
  PriorityQueueLoopSender(zeph::queue::RunnableSender sender, event_loop::Ping ping)
      : sender_(std::move(sender)), ping_(std::move(ping)) {}
  // Gives the runnable back, unpinged, when the receiving end is gone.
  std::optional<Runnable> send(zeph::queue::Priority priority, Runnable runnable) const;
  // How many times the receiving end read its ping: its wake-ups.
  std::uint64_t wakeups() const { return ping_.reads(); }

 private:
  zeph::queue::RunnableSender sender_;
  event_loop::Ping ping_;
};

// The receiving end of the main thread's queue, an event-loop source.
class PriorityQueueLoopReceiver {
 public:
  PriorityQueueLoopReceiver(zeph::queue::RunnableReceiver receiver, event_loop::PingSource source)
      : receiver_(std::move(receiver)), source_(std::move(source)) {}
  PriorityQueueLoopReceiver(PriorityQueueLoopReceiver&& other) noexcept
      : receiver_(std::move(other.receiver_)), source_(other.source_) {
    other.receiver_.reset();
  }
  // The last receiving end drops what is still queued, here on the main
  // thread; later sends are refused and left to their senders.
  ~PriorityQueueLoopReceiver();

  struct Pass {
    std::size_t handed_on = 0;
    bool disconnected = false;
  };
  // Hands every queued runnable to `on_runnable`, those queued meanwhile
  // included, from a fresh copy of the receiver.
  Pass drain(const std::function<void(Runnable)>& on_runnable);

  // Registers the queue in `handle`'s loop. After a pass that handed work
  // on, the source pings itself, so the loop comes back once more; it
  // removes itself once every sender is gone.
  static event_loop::LoopResult<event_loop::SourceToken> register_in(
      PriorityQueueLoopReceiver receiver, const event_loop::LoopHandle& handle,
      std::function<void(Runnable)> on_runnable);

  event_loop::PingSource& source() { return source_; }

 private:
  std::optional<zeph::queue::RunnableReceiver> receiver_;
  event_loop::PingSource source_;
};

// A new main-thread queue; stops the program with "Failed to create a
// Ping." when the eventfd cannot be made.
std::pair<PriorityQueueLoopSender, PriorityQueueLoopReceiver> priority_queue_pair();

// A request of `dispatch_after`: run the runnable once the delay, counted
// from when the timer thread receives it, has passed.
struct TimerAfter {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  Runnable runnable;
};

class LinuxDispatcher : public zeph::platform::PlatformDispatcher {
 public:
  struct Options {
    // The processors reported available; read from the system when unset.
    std::optional<std::optional<std::size_t>> available_processors;
    // Exactly this many workers, bypassing the rule (tests: none at all).
    std::optional<std::size_t> exact_workers;
    // Tests only: the timer thread's loop refuses the dispatcher's channel,
    // or every timer, as a loop out of resources would.
    struct TimerFaults {
      bool refuse_channel = false;
      bool refuse_timer = false;
    };
    TimerFaults timer_faults;
  };
  // Records the calling thread as the main thread.
  LinuxDispatcher(PriorityQueueLoopSender main_sender, Options options);
  explicit LinuxDispatcher(PriorityQueueLoopSender main_sender) : LinuxDispatcher(std::move(main_sender), Options{}) {}
  // Stops the timer thread, which drops the timers that never fired; the
  // workers end by themselves once the background queue has no sender.
  ~LinuxDispatcher() override;
  LinuxDispatcher(const LinuxDispatcher&) = delete;
  LinuxDispatcher& operator=(const LinuxDispatcher&) = delete;

  bool is_main_thread() override;
  void dispatch(Runnable runnable, Priority priority) override;
  void dispatch_on_main_thread(Runnable runnable, Priority priority) override;
  void dispatch_after(std::chrono::nanoseconds delay, Runnable runnable) override;
  std::optional<zeph::platform::SecondsAndNanos> optional_time() override { return std::nullopt; }
  void spawn_realtime(std::function<void()> work) override;
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

  std::size_t workers() const { return workers_; }
  // Wake-ups of the main thread's loop so far.
  std::uint64_t main_wakeups() const { return main_sender_.wakeups(); }

 private:
  std::optional<event_loop::Sender<TimerAfter>> timer_sender_;
  std::vector<std::thread> threads_;  // the timer thread; workers are detached
  PriorityQueueLoopSender main_sender_;
  std::optional<zeph::queue::RunnableSender> background_sender_;
  std::uint64_t main_thread_;
  std::size_t workers_ = 0;
};

}  // namespace zeph_ce_linux::linux::dispatcher
