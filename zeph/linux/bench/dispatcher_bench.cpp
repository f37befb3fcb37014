// Timings of the dispatcher, each beside a plain mutex-and-condition-variable
// FIFO doing the same work:
//   - one million empty background runnables: runnables per second;
//   - main-thread dispatch to run: p50 and p99 latency;
//   - dispatch_after(1 ms): p99 lateness.
// Build in a Release folder of its own: cmake --build build/bench --target zeph_linux_bench

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "zeph_ce_linux/linux/dispatcher.hpp"
#include "zeph_scheduler/executor.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zeph_ce_linux::linux;
using zeph_scheduler::executor::Async;
using zeph_scheduler::executor::Runnable;

// The reference: one queue, one lock, one condition variable.
class PlainFifo {
 public:
  explicit PlainFifo(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }
  ~PlainFifo() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  void push(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

template <class Schedule>
void spawn_empty(Schedule schedule) {
  zeph_scheduler::executor::spawn_raw([]() -> Async<void> { co_return; }, std::move(schedule),
                                      std::source_location::current(), 0)
      .detach();
}

void background_throughput() {
  constexpr int kCount = 1'000'000;
  auto pair = dispatcher::priority_queue_pair();
  auto linux_dispatcher = std::make_shared<dispatcher::LinuxDispatcher>(std::move(pair.first));
  std::atomic<int> done{0};
  auto start = Clock::now();
  for (int i = 0; i < kCount; ++i) {
    zeph_scheduler::executor::spawn_raw([&done]() -> Async<void> {
      done.fetch_add(1, std::memory_order_relaxed);
      co_return;
    }, [d = linux_dispatcher.get()](Runnable runnable) { d->dispatch(std::move(runnable), zeph_scheduler::Priority::Medium); },
                                        std::source_location::current(), 0)
        .detach();
  }
  while (done.load() < kCount) std::this_thread::yield();
  const double ours = kCount / std::chrono::duration<double>(Clock::now() - start).count();

  std::atomic<int> plain_done{0};
  {
    PlainFifo fifo(linux_dispatcher->workers());
    start = Clock::now();
    for (int i = 0; i < kCount; ++i) fifo.push([&plain_done] { plain_done.fetch_add(1, std::memory_order_relaxed); });
    while (plain_done.load() < kCount) std::this_thread::yield();
  }
  const double plain = kCount / std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("background runnables per second: %.0f (plain FIFO of functions: %.0f), %zu workers\n", ours, plain,
              linux_dispatcher->workers());
}

void main_thread_latency() {
  constexpr int kSamples = 20'000;
  auto loop = *event_loop::EventLoop::create();
  auto pair = dispatcher::priority_queue_pair();
  auto linux_dispatcher = std::make_shared<dispatcher::LinuxDispatcher>(std::move(pair.first));
  (void)dispatcher::PriorityQueueLoopReceiver::register_in(std::move(pair.second), loop.handle(),
                                                           [](Runnable runnable) { runnable.run(); });
  std::vector<double> latencies;
  latencies.reserve(kSamples);
  std::thread producer([&] {
    for (int i = 0; i < kSamples; ++i) {
      const auto sent = Clock::now();
      zeph_scheduler::executor::spawn_raw([&latencies, sent]() -> Async<void> {
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        co_return;
      }, [d = linux_dispatcher.get()](Runnable runnable) {
        d->dispatch_on_main_thread(std::move(runnable), zeph_scheduler::Priority::Medium);
      }, std::source_location::current(), 0)
          .detach();
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  while (latencies.size() < kSamples) (void)loop.dispatch(std::chrono::milliseconds(10));
  producer.join();

  std::vector<double> plain;
  plain.reserve(kSamples);
  {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Clock::time_point> queue;
    std::thread sender([&] {
      for (int i = 0; i < kSamples; ++i) {
        {
          std::lock_guard lock(mutex);
          queue.push_back(Clock::now());
        }
        ready.notify_one();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
    std::unique_lock lock(mutex);
    while (plain.size() < kSamples) {
      ready.wait(lock, [&] { return !queue.empty(); });
      while (!queue.empty()) {
        plain.push_back(std::chrono::duration<double, std::micro>(Clock::now() - queue.front()).count());
        queue.pop_front();
      }
    }
    lock.unlock();
    sender.join();
  }
  std::printf("main-thread dispatch to run: p50 %.1f us, p99 %.1f us (plain FIFO: p50 %.1f us, p99 %.1f us)\n",
              percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(plain, 0.5), percentile(plain, 0.99));
}

void timer_lateness() {
  constexpr int kSamples = 2'000;
  auto pair = dispatcher::priority_queue_pair();
  auto linux_dispatcher = std::make_shared<dispatcher::LinuxDispatcher>(std::move(pair.first));
  std::vector<double> lateness;
  std::mutex mutex;
  for (int i = 0; i < kSamples; ++i) {
    const auto due = Clock::now() + std::chrono::milliseconds(1);
    std::atomic<bool> ran{false};
    zeph_scheduler::executor::spawn_raw([&, due]() -> Async<void> {
      {
        std::lock_guard lock(mutex);
        lateness.push_back(std::chrono::duration<double, std::micro>(Clock::now() - due).count());
      }
      ran = true;
      co_return;
    }, [d = linux_dispatcher.get()](Runnable runnable) { d->dispatch_after(std::chrono::milliseconds(1), std::move(runnable)); },
                                        std::source_location::current(), 0)
        .detach();
    while (!ran) std::this_thread::yield();
  }
  std::vector<double> plain;
  for (int i = 0; i < kSamples; ++i) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    const auto due = Clock::now() + std::chrono::milliseconds(1);
    cv.wait_until(lock, due, [] { return false; });
    plain.push_back(std::chrono::duration<double, std::micro>(Clock::now() - due).count());
  }
  std::printf("dispatch_after(1 ms) lateness: p50 %.1f us, p99 %.1f us (condition variable wait: p50 %.1f us, p99 %.1f us)\n",
              percentile(lateness, 0.5), percentile(lateness, 0.99), percentile(plain, 0.5), percentile(plain, 0.99));
}

}  // namespace

int main() {
  background_throughput();
  main_thread_latency();
  timer_lateness();
}
