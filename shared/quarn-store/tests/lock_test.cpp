#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "child_support.hpp"
#include "quarn_store/lock.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace quarn_store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::child_arg;
using testing::say;

void set_mtime(const fs::path& path, std::chrono::system_clock::time_point time) {
  ASSERT_TRUE(set_file_mtime(path, time)) << path;
}

timespec mtime_of(const fs::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_mtim;
}

std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Short intervals so that the ten-second and five-second rules can be seen
// within a test.
LockTiming quick_timing() {
  LockTiming timing;
  timing.stale_after = 300ms;
  timing.heartbeat = 50ms;
  timing.first_wait = 5ms;
  timing.max_wait = 20ms;
  timing.retry_step = 5ms;
  timing.interactive_budget = 200ms;
  return timing;
}

using Locks = foundation_testing::TempDirTest;

TEST_F(Locks, TakesAndReleasesALockDirectory) {
  const fs::path file = temp / "doc.json";
  {
    auto lock = lock_path(file, 0);
    ASSERT_TRUE(lock) << lock.error().text();
    EXPECT_EQ(lock->lock_path(), temp / "doc.json.lock");
    EXPECT_TRUE(fs::is_directory(temp / "doc.json.lock"));
    // No re-entrancy: the same thread waits like any other contender.
    auto again = lock_path(file, 0);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, StoreErrorKind::LockTimeout);
  }
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST_F(Locks, StaleLocksAreReclaimedFreshOnesWaitedFor) {
  struct Case {
    const char* name;
    bool directory;
    std::chrono::seconds age;  // negative: in the future
    bool reclaimed;
  };
  const Case cases[] = {
      {"left by a killed holder", true, 11s, true},
      {"touched 9 s ago", true, 9s, false},
      {"a plain file, stale", false, 11s, true},
      {"a plain file, fresh", false, 1s, false},
      {"an hour in the future", true, -3600s, false},
  };
  for (const auto& c : cases) {
    const fs::path lock = temp / "doc.json.lock";
    if (c.directory) {
      fs::create_directory(lock);
    } else {
      std::ofstream(lock) << "x";
    }
    set_mtime(lock, std::chrono::system_clock::now() - c.age);
    auto taken = lock_path(temp / "doc.json", 0);
    EXPECT_EQ(static_cast<bool>(taken), c.reclaimed) << c.name;
    if (taken) {
      EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"doc.json.lock"}) << c.name;  // no .reclaim left
      taken->release();
    } else {
      EXPECT_EQ(taken.error().kind, StoreErrorKind::LockTimeout) << c.name;
      fs::remove_all(lock);
    }
    EXPECT_TRUE(fs::is_empty(temp.path())) << c.name;
  }
}

// A future time is fresh only while it changes: unchanged for longer than
// the staleness interval, nobody keeps the lock alive.
TEST_F(Locks, AFutureTimeIsNotFreshForever) {
  set_lock_timing(quick_timing());
  const fs::path lock = temp / "doc.json.lock";
  fs::create_directory(lock);
  set_mtime(lock, std::chrono::system_clock::now() + 1h);
  const auto start = Clock::now();
  auto taken = lock_path(temp / "doc.json", 1000);
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_LT(Clock::now() - start, 15s);
}

TEST_F(Locks, ALiveHolderIsNeverReclaimed) {
  LockTiming timing = quick_timing();
  timing.stale_after = 500ms;  // twenty heartbeats: room for a loaded machine
  timing.heartbeat = 25ms;
  set_lock_timing(timing);
  const fs::path file = temp / "doc.json";
  auto held = lock_path(file, 0);
  ASSERT_TRUE(held);
  const timespec first = mtime_of(held->lock_path());
  // Waits of up to 20 ms: 80 of them span three staleness intervals.
  auto contender = lock_path(file, 80);
  ASSERT_FALSE(contender);
  EXPECT_EQ(contender.error().kind, StoreErrorKind::LockTimeout);
  const timespec later = mtime_of(held->lock_path());
  EXPECT_TRUE(later.tv_sec != first.tv_sec || later.tv_nsec != first.tv_nsec) << "the keeper touches the lock";
  held->release();
  EXPECT_TRUE(lock_path(file, 0));
}

TEST_F(Locks, TimeOutMessageNamesTheLockAndTheAttempts) {
  LockTiming timing = quick_timing();
  timing.first_wait = 1ms;
  timing.max_wait = 1ms;
  timing.stale_after = 1h;  // stays fresh through 1000 short waits, however slow the machine
  set_lock_timing(timing);
  fs::create_directory(temp / "user-settings.json.lock");
  auto locked = lock_document(temp.path(), "user-settings");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind, StoreErrorKind::LockTimeout);
  EXPECT_EQ(locked.error().message,
            "timed out waiting for lock on " + (temp / "user-settings.json.lock").string() + " after 1000 attempts");
}

// The window's thread gives up after its budget instead of after 1000 waits
// of up to a second each.
TEST_F(Locks, InteractiveThreadWaitsOnlyItsBudget) {
  LockTiming timing;  // real back-off
  timing.interactive_budget = 300ms;
  set_lock_timing(timing);
  auto held = lock_document(temp.path(), "projectSortPreferences");
  ASSERT_TRUE(held);
  std::thread ui([&] {
    mark_interactive_thread();
    const auto start = Clock::now();
    auto locked = lock_document(temp.path(), "projectSortPreferences");
    EXPECT_FALSE(locked);
    EXPECT_EQ(locked.error().kind, StoreErrorKind::LockTimeout);
    EXPECT_EQ(locked.error().message, "timed out waiting for lock on " +
                                          (temp / "projectSortPreferences.json.lock").string() +
                                          " after 1000 attempts");
    // Far from 1000 waits of up to a second each, however loaded the machine.
    EXPECT_LT(Clock::now() - start, 15s);
  });
  ui.join();
}

TEST_F(Locks, ReleaseLeavesALockThatSomeoneElseRecreated) {
  auto held = lock_path(temp / "doc.json", 0);
  ASSERT_TRUE(held);
  // While this holder was stuck, another process reclaimed the lock and made
  // its own.
  fs::remove(held->lock_path());
  fs::create_directory(held->lock_path());
  set_mtime(held->lock_path(), std::chrono::system_clock::now() - 2s);
  held->release();
  EXPECT_TRUE(fs::is_directory(temp / "doc.json.lock"));
}

// A heartbeat landing during release must never leave the lock behind.
TEST_F(Locks, ReleaseAfterHeartbeatsAlwaysRemovesTheLock) {
  LockTiming timing = quick_timing();
  timing.heartbeat = 1ms;
  set_lock_timing(timing);
  for (int i = 0; i < 200; ++i) {
    auto held = lock_path(temp / "doc.json", 0);
    ASSERT_TRUE(held);
    std::this_thread::sleep_for(std::chrono::microseconds(500 + i * 10));
    held->release();
    ASSERT_FALSE(fs::exists(temp / "doc.json.lock")) << "round " << i;
  }
}

TEST_F(Locks, HeldLockPathsAreThoseOfTheCallingThread) {
  auto b = lock_document(temp.path(), "b");
  auto a = lock_document(temp.path(), "a");
  ASSERT_TRUE(a && b);
  std::vector<fs::path> other;
  std::thread([&] {
    auto c = lock_document(temp.path(), "c");
    other = held_lock_paths();
  }).join();
  EXPECT_EQ(held_lock_paths(), (std::vector<fs::path>{temp / "a.json.lock", temp / "b.json.lock"}));
  EXPECT_EQ(other, std::vector<fs::path>{temp / "c.json.lock"});
  a->release();
  EXPECT_EQ(held_lock_paths(), std::vector<fs::path>{temp / "b.json.lock"});
}

TEST_F(Locks, MkdirFailureEndsAtOnce) {
  auto locked = lock_document(temp / "missing", "k");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind, StoreErrorKind::Io);
  EXPECT_EQ(locked.error().cause, std::errc::no_such_file_or_directory);
  // The mkdir's own error, not wrapped in a text of the lock's.
  EXPECT_EQ(locked.error().text(), std::make_error_code(std::errc::no_such_file_or_directory).message());
}

// A process killed while holding a lock leaves its directory; the next
// contender reclaims it once it is stale. The holder is killed only once its
// lock is on disk, however long a loaded machine takes to start it.
TEST_F(Locks, ALockOfAKilledProcessIsReclaimed) {
  const fs::path lock = temp / "editors-v2.json.lock";
  auto holder = testing::start_helper({.test = "LocksChild.HoldUntilKilled", .arguments = {"DIR=" + temp.path().string()}});
  const auto give_up = Clock::now() + 60s;
  while (!fs::exists(lock) && holder->running() && Clock::now() < give_up) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(fs::is_directory(lock)) << "the holder never took its lock";
  holder->signal(SIGKILL);
  const auto result = holder->wait(30s);
  ASSERT_EQ(result.term_signal, SIGKILL) << result.out << result.err;
  ASSERT_TRUE(fs::is_directory(lock));
  set_lock_timing(quick_timing());
  const auto start = Clock::now();
  auto locked = lock_document(temp.path(), "editors-v2");
  ASSERT_TRUE(locked) << locked.error().text();
  EXPECT_LT(Clock::now() - start, 15s);
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"editors-v2.json.lock"});  // no .reclaim left
}

TEST(LocksChild, HoldUntilKilled) {
  QUARN_CHILD_ONLY();
  auto lock = lock_document(child_arg("DIR"), "editors-v2");
  if (!lock) return;
  say("held");
  std::this_thread::sleep_for(60s);
}

}  // namespace
}  // namespace quarn_store
