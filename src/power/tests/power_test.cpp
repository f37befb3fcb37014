#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/dbus.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/private_bus.hpp"
#include "quarn_zeph/logging.hpp"
#include "quarn_zeph/power.hpp"

namespace quarn_zeph::power {
namespace {

using namespace std::chrono_literals;

std::mutex lines_mutex;
std::condition_variable lines_changed;
std::vector<std::string> lines;

void capture_lines() {
  logging::install_verbose_hook({.enabled = [] { return true; },
                                 .write = [](std::string_view, std::string_view message) {
                                   std::lock_guard lock(lines_mutex);
                                   lines.emplace_back(message);
                                   lines_changed.notify_all();
                                 }});
}

std::vector<std::string> logged() {
  std::lock_guard lock(lines_mutex);
  return lines;
}

bool wait_for_lines(std::size_t count) {
  std::unique_lock lock(lines_mutex);
  return lines_changed.wait_for(lock, 2s, [&] { return lines.size() >= count; });
}

// A task that sleeps for minutes unless a resume wakes it.
class Sleeper {
 public:
  Sleeper() {
    register_sleeper(new_sleeper_key(), [this] {
      std::lock_guard lock(mutex_);
      woken_ = true;
      changed_.notify_all();
    });
  }
  bool woken_within(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return woken_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;
};

TEST(WakeEpoch, ResumesWakeTheSleepersRegisteredBeforeThem) {
  capture_lines();
  Sleeper first;
  on_prepare_for_sleep(true);
  EXPECT_EQ(wake_epoch(), 0u);
  EXPECT_FALSE(first.woken_within(50ms));
  on_prepare_for_sleep(false);
  EXPECT_TRUE(first.woken_within(0ms));
  Sleeper second;
  on_prepare_for_sleep(false);
  EXPECT_TRUE(second.woken_within(0ms));
  EXPECT_EQ(wake_epoch(), 2u);
  on_prepare_for_sleep(false);  // nobody waits: the epoch still moves, the line is still written
  EXPECT_EQ(wake_epoch(), 3u);
  EXPECT_EQ(logged(), std::vector<std::string>(3, "power: system woke from sleep; nudging the uptime-based sleepers"));
}

class WakeObserver : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_lines();
    bus.emplace();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->address().c_str(), 1);
  }
  // A stand-in logind that owns its name and announces sleep and resume.
  void emit_as_logind(bool going_to_sleep) {
    if (!logind) {
      auto connection = foundation::dbus::open(foundation::dbus::Bus::System);
      ASSERT_TRUE(connection);
      ASSERT_TRUE(foundation::dbus::request_name(**connection, "org.freedesktop.login1"));
      logind = *connection;
    }
    ASSERT_TRUE(foundation::dbus::emit_signal(*logind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                              "PrepareForSleep", {going_to_sleep}));
  }
  // The observer subscribes before it waits; a GetNameOwner round trip on its
  // own bus proves nothing more, so the start is given a moment.
  void start_observer() {
    start_wake_observer();
    std::this_thread::sleep_for(300ms);
  }
  std::optional<foundation_testing::PrivateBus> bus;
  foundation::dbus::ConnectionHandle logind;
};

TEST_F(WakeObserver, ResumeFromLogindWakesASleeperAtOnce) {
  start_observer();
  Sleeper sleeper;
  emit_as_logind(true);
  EXPECT_FALSE(sleeper.woken_within(200ms));
  EXPECT_EQ(wake_epoch(), 0u);
  emit_as_logind(false);
  EXPECT_TRUE(sleeper.woken_within(2s));
  EXPECT_EQ(wake_epoch(), 1u);
}

TEST_F(WakeObserver, OnlyLogindMaySpeakForLogind) {
  start_observer();
  Sleeper sleeper;
  const auto sent = foundation_testing::run_child(
      {.argv = {"dbus-send", "--system", "--type=signal", "/org/freedesktop/login1",
                "org.freedesktop.login1.Manager.PrepareForSleep", "boolean:false"}});
  ASSERT_TRUE(sent.exited_with(0)) << sent.err;
  EXPECT_FALSE(sleeper.woken_within(300ms));
  EXPECT_EQ(wake_epoch(), 0u);
}

TEST_F(WakeObserver, TheEndOfTheBusEndsTheObserverWithOneLine) {
  std::thread observer(observe_login1);
  std::this_thread::sleep_for(300ms);
  bus.reset();
  observer.join();
  ASSERT_TRUE(wait_for_lines(1));
  EXPECT_EQ(logged(), (std::vector<std::string>{"power: the login1 signal stream ended; the wake observer is inactive"}));
}

TEST(WakeObserverWithoutBus, OneLine) {
  capture_lines();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quarn-test-bus", 1);
  observe_login1();
  const auto written = logged();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(written[0].starts_with("power: no system bus; the wake observer is inactive: ")) << written[0];
}

}  // namespace
}  // namespace quarn_zeph::power
