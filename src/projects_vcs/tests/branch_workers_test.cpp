#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.hpp"
#include "quarn_zeph/projects_vcs.hpp"
#include "zeph/platform_scheduler.hpp"
#include "zeph_ce_linux/linux/dispatcher.hpp"

namespace quarn_zeph::projects_vcs {
namespace {

using namespace std::chrono_literals;
using zeph_ce_linux::linux::dispatcher::LinuxDispatcher;
using zeph_scheduler::Async;
using zeph_scheduler::Future;

std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}
void collect(const foundation::log::Record& record) { log_lines().emplace_back(record.message); }

// A gate that lookups wait at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened_signal;
  bool opened = false;
  void wait() {
    std::unique_lock lock(mutex);
    opened_signal.wait(lock, [&] { return opened; });
  }
  void open() {
    {
      std::lock_guard lock(mutex);
      opened = true;
    }
    opened_signal.notify_all();
  }
};

struct BranchWorkersTest : ::testing::Test {
  // Two executor threads only: lookups that held them would starve the probe.
  std::shared_ptr<LinuxDispatcher> dispatcher = std::make_shared<LinuxDispatcher>(
      zeph_ce_linux::linux::dispatcher::priority_queue_pair().first, LinuxDispatcher::Options{.exact_workers = 2});
  zeph::platform_scheduler::Executors executors = zeph::platform_scheduler::make_executors(dispatcher);

  void SetUp() override {
    log_lines().clear();
    foundation::log::set_sink(&collect);
  }
  void TearDown() override { foundation::log::set_sink(nullptr); }

  template <class T>
  zeph_scheduler::Stored<T> run(Async<T> work) {
    return executors.foreground.block(Future<T>(std::move(work)));
  }

  static std::vector<BranchJob> jobs(int count) {
    std::vector<BranchJob> out;
    for (int index = 0; index < count; ++index) out.push_back({"/projects/p" + std::to_string(index), std::nullopt});
    return out;
  }
};

TEST_F(BranchWorkersTest, ThreeProjectsThreeWorkers) {
  BranchBatchOptions options;
  options.lookup = [](const std::string& path, const std::optional<std::string>& provider) -> BranchLookup {
    if (provider == "perforce") return Unavailable{};
    return Branch{"on-" + path};
  };
  std::vector<BranchJob> three = jobs(3);
  three[2].vcs_provider = "perforce";
  const BranchBatch batch = run(collect_branches(executors.background, std::move(three), options));
  EXPECT_EQ(batch.workers, 3u);
  EXPECT_FALSE(batch.hit_deadline);
  auto results = batch.results;
  std::sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], (std::pair<std::string, BranchLookup>{"/projects/p0", Branch{"on-/projects/p0"}}));
  EXPECT_EQ(results[1], (std::pair<std::string, BranchLookup>{"/projects/p1", Branch{"on-/projects/p1"}}));
  EXPECT_EQ(results[2], (std::pair<std::string, BranchLookup>{"/projects/p2", Unavailable{}}));
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(BranchWorkersTest, TwentyProjectsUseEightWorkers) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  BranchBatchOptions options;
  options.lookup = [&](const std::string&, const std::optional<std::string>&) -> BranchLookup {
    const int now = ++running;
    int seen = most;
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(20ms);
    --running;
    return NoBranch{};
  };
  const BranchBatch batch = run(collect_branches(executors.background, jobs(20), options));
  EXPECT_EQ(batch.workers, 8u);
  EXPECT_EQ(batch.results.size(), 20u);
  EXPECT_LE(most.load(), 8);
  // Twenty 20 ms lookups on only two executor threads: more than two at
  // once shows that they ran on threads of their own.
  EXPECT_GT(most.load(), 2);
}

TEST_F(BranchWorkersTest, AnEmptyListEndsAtOnce) {
  BranchBatchOptions options;
  options.deadline = 1h;
  const BranchBatch batch = run(collect_branches(executors.background, {}, options));
  EXPECT_EQ(batch.workers, 0u);
  EXPECT_TRUE(batch.results.empty());
  EXPECT_FALSE(batch.hit_deadline);
}

TEST_F(BranchWorkersTest, ALookupThatNeverReturnsEndsTheBatchAtTheDeadline) {
  auto gate = std::make_shared<Gate>();
  std::atomic<int> started{0};
  BranchBatchOptions options;
  options.deadline = 1500ms;
  options.lookup = [gate, &started](const std::string& path, const std::optional<std::string>&) -> BranchLookup {
    ++started;
    if (path == "/projects/p0") gate->wait();
    return Branch{"main"};
  };

  // A probe on the background executor keeps ticking while the batch runs.
  auto ticks = std::make_shared<std::atomic<int>>(0);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto probe = executors.background.spawn([ticks, stop, background = executors.background]() -> Async<void> {
    while (!*stop) {
      ++*ticks;
      co_await background.timer(5ms);
    }
  });

  const BranchBatch batch = run(collect_branches(executors.background, jobs(20), options));
  const int ticks_during_batch = ticks->load();
  EXPECT_TRUE(batch.hit_deadline);
  EXPECT_EQ(batch.results.size(), 19u);
  for (const auto& [path, lookup] : batch.results) EXPECT_NE(path, "/projects/p0");
  EXPECT_EQ(log_lines(), std::vector<std::string>{"branch batch hit its deadline: 19 of 20 answered"});
  EXPECT_GT(ticks_during_batch, 10);

  *stop = true;
  gate->open();
  run([](auto task) -> Async<void> { co_await std::move(task); }(std::move(probe)));
  EXPECT_EQ(started.load(), 20);
}

TEST_F(BranchWorkersTest, JobsStillQueuedAtTheDeadlineAreNeverStarted) {
  auto gate = std::make_shared<Gate>();
  std::atomic<int> started{0};
  BranchBatchOptions options;
  options.deadline = 300ms;
  options.lookup = [gate, &started](const std::string&, const std::optional<std::string>&) -> BranchLookup {
    ++started;
    gate->wait();
    return NoBranch{};
  };
  const BranchBatch batch = run(collect_branches(executors.background, jobs(20), options));
  EXPECT_TRUE(batch.hit_deadline);
  EXPECT_TRUE(batch.results.empty());
  EXPECT_EQ(log_lines(), std::vector<std::string>{"branch batch hit its deadline: 0 of 20 answered"});
  const int started_by_deadline = started.load();
  EXPECT_GE(started_by_deadline, 1);
  EXPECT_LE(started_by_deadline, 8);
  gate->open();
  // Each worker finishes its lookup and ends without taking another job.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(started.load(), started_by_deadline);
}

TEST_F(BranchWorkersTest, ALookupWithoutAnAnswerOrWithoutAThread) {
  // Lookups start on their own threads in no fixed order, so the failing
  // lookup and the one left without a thread are told apart by what ran.
  std::mutex mutex;
  std::vector<std::string> looked_up;
  BranchBatchOptions options;
  options.lookup = [&](const std::string& path, const std::optional<std::string>&) -> BranchLookup {
    std::lock_guard lock(mutex);
    looked_up.push_back(path);
    if (looked_up.size() == 1) throw std::runtime_error("lookup failed");
    return Branch{"main"};
  };
  options.start_thread = [](std::function<void()> work) {
    static std::atomic<int> calls{0};
    if (++calls == 2) return false;  // the second lookup gets no thread
    return start_detached_thread(std::move(work));
  };
  const BranchBatch batch = run(collect_branches(executors.background, jobs(3), options));
  ASSERT_EQ(batch.results.size(), 3u);
  ASSERT_EQ(looked_up.size(), 2u);
  int unavailable = 0;
  for (const auto& [path, lookup] : batch.results) {
    if (path == looked_up.front()) {
      EXPECT_EQ(lookup, BranchLookup(NoBranch{})) << path;
    } else if (std::find(looked_up.begin(), looked_up.end(), path) == looked_up.end()) {
      EXPECT_EQ(lookup, BranchLookup(Unavailable{})) << path;
      ++unavailable;
    } else {
      EXPECT_EQ(lookup, BranchLookup(Branch{"main"})) << path;
    }
  }
  EXPECT_EQ(unavailable, 1);
}

TEST_F(BranchWorkersTest, AResultThatArrivesWithTheDeadlineIsKept) {
  auto [sender, receiver] = zeph_scheduler::channel::unbounded<BranchResult>();
  std::optional<zeph_scheduler::executor::Task<void>> deadline = executors.background.timer(0ns);
  // Both are there before the step looks: the timer has fired, the result is queued.
  while (!deadline->poll_ready(zeph_scheduler::Waker())) std::this_thread::yield();
  sender.send(BranchResult{"/projects/late", Branch{"main"}});

  BranchStep first = run(next_branch_result(receiver, deadline));
  ASSERT_TRUE(std::holds_alternative<BranchResult>(first));
  EXPECT_EQ(std::get<BranchResult>(first).path, "/projects/late");
  BranchStep second = run(next_branch_result(receiver, deadline));
  EXPECT_TRUE(std::holds_alternative<DeadlineReached>(second));
  EXPECT_FALSE(deadline.has_value());
  { auto dropped = std::move(sender); }
  BranchStep third = run(next_branch_result(receiver, deadline));
  EXPECT_TRUE(std::holds_alternative<AllWorkersFinished>(third));
}

}  // namespace
}  // namespace quarn_zeph::projects_vcs
