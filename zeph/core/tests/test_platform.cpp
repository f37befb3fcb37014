#include "test_platform.hpp"

#include <pthread.h>

#include <string>

#include "quarn_proc/panic.hpp"

namespace zeph::testing {

TestDispatcher::TestDispatcher(std::size_t workers) : main_thread_(zeph_scheduler::current_thread_id()) {
  main_state_ = std::make_shared<queue::PriorityQueueState<Runnable>>();
  main_sender_.emplace(main_state_);
  main_receiver_.emplace(main_state_);

  auto background = std::make_shared<queue::PriorityQueueState<Runnable>>();
  background_sender_.emplace(background);
  queue::RunnableReceiver template_receiver(background);
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([receiver = template_receiver.clone(), i]() mutable {
      pthread_setname_np(pthread_self(), ("Worker-" + std::to_string(i)).c_str());
      while (auto runnable = receiver.recv()) runnable->run();
    });
  }
  timer_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "Timer");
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
      runnable.run();
      lock.lock();
    }
  });
}

TestDispatcher::~TestDispatcher() {
  {
    std::lock_guard lock(timer_mutex_);
    stopping_ = true;
  }
  timer_signal_.notify_all();
  timer_thread_.join();
  // Workers end once the queue is empty and no sender is left.
  background_sender_.reset();
  {
    // Wake workers that wait: a sender-less queue with nothing in it.
    std::lock_guard lock(timer_mutex_);
  }
  for (auto& worker : workers_) worker.detach();
  timers_.clear();
}

bool TestDispatcher::is_main_thread() { return zeph_scheduler::current_thread_id() == main_thread_; }

void TestDispatcher::dispatch(Runnable runnable, Priority priority) {
  if (auto refused = background_sender_->send(priority, std::move(runnable))) {
    quarn_proc::fatal("blocking sender returned without value");
  }
}

void TestDispatcher::dispatch_on_main_thread(Runnable runnable, Priority priority) {
  if (!main_sender_) {
    runnable.forget();
    return;
  }
  if (auto refused = main_sender_->send(priority, std::move(runnable))) {
    refused->forget();
    return;
  }
  {
    std::lock_guard lock(main_signal_mutex_);
  }
  main_signal_.notify_all();
}

void TestDispatcher::dispatch_after(std::chrono::nanoseconds delay, Runnable runnable) {
  {
    std::lock_guard lock(timer_mutex_);
    timers_.emplace(std::chrono::steady_clock::now() + delay, std::move(runnable));
  }
  timer_signal_.notify_all();
}

void TestDispatcher::spawn_realtime(std::function<void()> work) { std::thread(std::move(work)).detach(); }

std::size_t TestDispatcher::run_until_parked() {
  std::size_t count = 0;
  if (!main_receiver_) return 0;
  for (;;) {
    auto receiver = main_receiver_->clone();
    auto runnable = receiver.try_pop();
    if (!runnable) return count;
    runnable->run();
    ++count;
  }
}

bool TestDispatcher::run_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    run_until_parked();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::unique_lock lock(main_signal_mutex_);
    main_signal_.wait_for(lock, std::chrono::milliseconds(5));
  }
}

std::size_t TestDispatcher::main_queue_len() {
  std::lock_guard lock(main_state_->lock);
  return main_state_->high.size() + main_state_->medium.size() + main_state_->low.size();
}

void TestDispatcher::close_main_queue() {
  main_sender_.reset();
  main_receiver_.reset();
  std::deque<Runnable> dropped;
  {
    std::lock_guard lock(main_state_->lock);
    dropped.swap(main_state_->medium);
  }
}

TestPlatform::TestPlatform(std::size_t workers)
    : dispatcher(std::make_shared<TestDispatcher>(workers)), executors(platform_scheduler::make_executors(dispatcher)) {}

std::unique_ptr<window::Window> make_window(app::App& app) {
  struct RootView {};
  auto window = std::make_unique<window::Window>();
  auto root = app.new_entity<RootView>([](auto&) { return RootView{}; });
  window->root_view = view::AnyView{root, [] {}};
  return window;
}

}  // namespace zeph::testing
