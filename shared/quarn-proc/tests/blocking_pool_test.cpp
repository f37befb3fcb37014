#include "quarn_proc/blocking_pool.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <filesystem>
#include <fstream>
#include <functional>

namespace quarn_proc {
namespace {

using namespace std::chrono_literals;

std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A gate the jobs wait at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened_cv;
  bool opened = false;
  void wait() {
    std::unique_lock lock(mutex);
    opened_cv.wait(lock, [&] { return opened; });
  }
  void open() {
    {
      std::lock_guard lock(mutex);
      opened = true;
    }
    opened_cv.notify_all();
  }
};

TEST(BlockingPool, WorkersBearThePoolsNameAndStayIdleUpToTheLimit) {
  BlockingPool pool("stamp-test", 2);
  auto gate = std::make_shared<Gate>();
  std::mutex mutex;
  std::set<std::string> names;
  std::set<std::thread::id> threads;
  std::atomic<int> finished = 0;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool.submit([&, gate] {
      gate->wait();
      {
        std::lock_guard lock(mutex);
        names.insert(thread_name());
        threads.insert(std::this_thread::get_id());
      }
      ++finished;
    }));
  }
  gate->open();
  ASSERT_TRUE(eventually([&] { return finished == 5 && pool.idle_workers() == 2; }));
  EXPECT_EQ(names, std::set<std::string>{"stamp-test"});
  EXPECT_EQ(threads.size(), 5u) << "every job found no idle worker and got a thread";

  // An idle worker takes the next job instead of a new thread.
  std::promise<std::thread::id> ran_on;
  ASSERT_TRUE(pool.submit([&] { ran_on.set_value(std::this_thread::get_id()); }));
  const auto id = ran_on.get_future().get();
  std::lock_guard lock(mutex);
  EXPECT_TRUE(threads.contains(id));
}

TEST(BlockingPool, AHungJobHoldsOnlyItsOwnWorker) {
  BlockingPool pool("stamp-test", 1);
  std::promise<void> first;
  ASSERT_TRUE(pool.submit([&] { first.set_value(); }));
  first.get_future().get();
  ASSERT_TRUE(eventually([&] { return pool.idle_workers() == 1; }));
  auto gate = std::make_shared<Gate>();
  ASSERT_TRUE(pool.submit([gate] { gate->wait(); }));  // takes the idle worker and hangs
  std::promise<void> second;
  ASSERT_TRUE(pool.submit([&] { second.set_value(); }));
  EXPECT_EQ(second.get_future().wait_for(5s), std::future_status::ready);
  gate->open();
}

TEST(BlockingPool, ShuttingDownEndsTheIdleWorkers) {
  std::atomic<int> alive = 0;
  {
    BlockingPool pool("stamp-test", 4);
    auto gate = std::make_shared<Gate>();
    // Held at the gate, each job gets a thread of its own.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(pool.submit([&, gate] {
        gate->wait();
        ++alive;
      }));
    }
    gate->open();
    ASSERT_TRUE(eventually([&] { return alive == 3 && pool.idle_workers() == 3; }));
  }
  // The workers' threads end: none is left waiting for jobs of a pool that is gone.
  EXPECT_TRUE(eventually([] {
    int named = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(entry.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name == "stamp-test") ++named;
    }
    return named == 0;
  }));
}

}  // namespace
}  // namespace quarn_proc
