#include "windowless_run.hpp"

#include <condition_variable>
#include <mutex>

#include "quarn_zeph/dispatch.hpp"
#include "quarn_zeph/entry.hpp"
#include "zeph_scheduler/waker.hpp"

namespace quarn_zeph::main {
namespace {

// Parks the main thread until one of the channels has something.
class Parker : public zeph_scheduler::WakeTarget {
 public:
  void wake() override {
    {
      std::lock_guard lock(mutex_);
      notified_ = true;
    }
    ready_.notify_one();
  }
  void park() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return notified_; });
    notified_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool notified_ = false;
};

}  // namespace

void run_windowless(single_instance::ForwardedArgsReceiver forwarded_args) {
  auto [quit_sender, quit_receiver] = zeph_scheduler::channel::unbounded<QuitMessage>();
  register_quit_sender(std::move(quit_sender));

  auto parker = std::make_shared<Parker>();
  const zeph_scheduler::Waker waker(parker);
  using Poll = zeph_scheduler::channel::Receiver<QuitMessage>::TryRecv;
  using ArgsPoll = single_instance::ForwardedArgsReceiver::TryRecv;
  bool forwarding_open = true;
  for (;;) {
    if (quit_receiver.try_recv().first != Poll::Empty) return;
    if (forwarding_open) {
      auto [kind, arguments] = forwarded_args.try_recv();
      if (kind == ArgsPoll::Value) {
        dispatch::forwarded_launch_step(*arguments);
        continue;
      }
      if (kind == ArgsPoll::Disconnected) forwarding_open = false;
    }
    const bool ready = quit_receiver.poll_ready(waker) || (forwarding_open && forwarded_args.poll_ready(waker));
    if (!ready) parker->park();
  }
}

}  // namespace quarn_zeph::main
