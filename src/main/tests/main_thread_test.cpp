#include <gtest/gtest.h>

#include <chrono>

#include "quarn_store/error.hpp"
#include "quarn_store/lock.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_zeph/main_thread.hpp"

using namespace std::chrono_literals;

// Each test case runs in a process of its own, so the main thread recorded
// here is this test's thread.
TEST(MainThread, ADocumentLockHeldElsewhereGivesUpWithinTheWindowsBudget) {
  foundation_testing::TempDir temp;
  quarn_store::LockTiming timing;  // the real back-off: up to a second per wait, 1000 waits
  timing.interactive_budget = 300ms;
  quarn_store::set_lock_timing(timing);
  std::filesystem::create_directory(temp.path() / "user-settings.json.lock");  // fresh: someone holds it

  quarn_zeph::main::record_main_thread();
  const auto start = std::chrono::steady_clock::now();
  const auto locked = quarn_store::lock_document(temp.path(), "user-settings");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind, quarn_store::StoreErrorKind::LockTimeout);
  // Far below the minutes that a thread which is not the window's waits,
  // however loaded the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}
