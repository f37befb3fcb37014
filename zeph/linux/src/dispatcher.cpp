#include "zeph_ce_linux/linux/dispatcher.hpp"

#include <pthread.h>

#include <deque>
#include <string>
#include <system_error>

#include "quarn_base/panic.hpp"

namespace zeph_ce_linux::linux::dispatcher {

std::size_t worker_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores < 2 ? 2 : cores;
}

void worker_loop(zeph::queue::RunnableReceiver receiver) {
  while (auto runnable = receiver.recv()) zeph_scheduler::executor::run_at_task_boundary(std::move(*runnable));
}

std::size_t PriorityQueueLoopReceiver::drain() {
  std::size_t count = 0;
  auto receiver = receiver_.clone();
  while (auto runnable = receiver.try_pop()) {
    runnable->run();
    ++count;
  }
  return count;
}

namespace {
void name_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

std::thread start_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& error) {
    quarn_base::fatal(std::string("failed to spawn thread: ") + error.what());
  }
}
}  // namespace

LinuxDispatcher::LinuxDispatcher(Options options)
    : main_thread_(zeph_scheduler::current_thread_id()),
      wake_main_(std::move(options.wake_main)),
      main_state_(std::make_shared<zeph::queue::PriorityQueueState<Runnable>>()) {
  main_sender_.emplace(main_state_);
  main_receiver_.emplace(zeph::queue::RunnableReceiver(main_state_));

  auto background = std::make_shared<zeph::queue::PriorityQueueState<Runnable>>();
  background_sender_.emplace(background);
  zeph::queue::RunnableReceiver template_receiver(background);
  for (std::size_t i = 0; i < options.workers; ++i) {
    // Workers are detached: they end on their own once the queue is empty
    // and no sender is left, and never hold up the program's exit.
    start_thread([receiver = template_receiver.clone(), i]() mutable {
      name_thread("Worker-" + std::to_string(i));
      worker_loop(std::move(receiver));
    }).detach();
  }
  timer_thread_ = start_thread([this] {
    name_thread("Timer");
    timer_loop();
  });
}

LinuxDispatcher::~LinuxDispatcher() {
  {
    std::lock_guard lock(timer_mutex_);
    stopping_ = true;
  }
  timer_signal_.notify_all();
  timer_thread_.join();
  background_sender_.reset();
  // Timers that never fired cancel their tasks here.
  timers_.clear();
}

void LinuxDispatcher::timer_loop() {
  std::unique_lock lock(timer_mutex_);
  while (!stopping_) {
    if (timers_.empty()) {
      timer_signal_.wait(lock);
      continue;
    }
    auto due = timers_.begin()->first;
    if (std::chrono::steady_clock::now() < due) {
      timer_signal_.wait_until(lock, due);
      continue;
    }
    Runnable runnable = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
    lock.unlock();
    zeph_scheduler::executor::run_at_task_boundary(std::move(runnable));
    lock.lock();
  }
}

bool LinuxDispatcher::is_main_thread() { return zeph_scheduler::current_thread_id() == main_thread_; }

void LinuxDispatcher::dispatch(Runnable runnable, Priority priority) {
  if (auto refused = background_sender_->send(priority, std::move(runnable))) {
    quarn_base::fatal("blocking sender returned without value");
  }
}

void LinuxDispatcher::dispatch_on_main_thread(Runnable runnable, Priority priority) {
  {
    std::lock_guard lock(main_mutex_);
    std::optional<Runnable> refused;
    if (main_sender_) {
      refused = main_sender_->send(priority, std::move(runnable));
    } else {
      refused.emplace(std::move(runnable));
    }
    if (refused) {
      // The event loop is gone. A main-thread task's future must not be
      // dropped on this thread, so the runnable is neither run nor dropped.
      refused->forget();
      return;
    }
  }
  if (wake_main_) wake_main_();
}

void LinuxDispatcher::dispatch_after(std::chrono::nanoseconds delay, Runnable runnable) {
  {
    std::lock_guard lock(timer_mutex_);
    timers_.emplace(std::chrono::steady_clock::now() + delay, std::move(runnable));
  }
  timer_signal_.notify_all();
}

void LinuxDispatcher::spawn_realtime(std::function<void()> work) { start_thread(std::move(work)).detach(); }

std::size_t LinuxDispatcher::drain_main_queue() { return main_receiver_ ? main_receiver_->drain() : 0; }

std::size_t LinuxDispatcher::main_queue_len() {
  std::lock_guard lock(main_state_->lock);
  return main_state_->high.size() + main_state_->medium.size() + main_state_->low.size();
}

void LinuxDispatcher::close_main_queue() {
  {
    std::lock_guard lock(main_mutex_);
    main_sender_.reset();
  }
  main_receiver_.reset();
  std::deque<Runnable> dropped;
  std::lock_guard lock(main_state_->lock);
  for (auto* lane : {&main_state_->high, &main_state_->medium, &main_state_->low}) {
    for (auto& runnable : *lane) dropped.push_back(std::move(runnable));
    lane->clear();
  }
}

}  // namespace zeph_ce_linux::linux::dispatcher
