#include "foundation/dbus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation_testing/private_bus.hpp"

namespace foundation::dbus {
namespace {

using namespace std::chrono_literals;

class Dbus : public ::testing::Test {
 protected:
  void SetUp() override {
    bus.emplace();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->address().c_str(), 1);
  }
  std::optional<foundation_testing::PrivateBus> bus;
};

TEST_F(Dbus, CallsGiveTheReplysValue) {
  auto connection = open(Bus::Session);
  ASSERT_TRUE(connection) << connection.error().text();
  const auto owner = call(**connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetNameOwner", {"org.freedesktop.DBus"}, 750ms);
  ASSERT_TRUE(owner) << owner.error().text();
  EXPECT_EQ(std::get<std::string>(*owner), "org.freedesktop.DBus");

  const auto missing = call(**connection, "org.example.Nobody", "/", "org.example.Nobody", "Read", {"a", "b"}, 750ms);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().name, "org.freedesktop.DBus.Error.ServiceUnknown");
}

TEST_F(Dbus, SharedConnectionsAreOneUntilForgotten) {
  auto first = shared(Bus::System);
  auto second = shared(Bus::System);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  forget_shared(Bus::System, *first);
  auto third = shared(Bus::System);
  ASSERT_TRUE(third);
  EXPECT_NE(*first, *third);
}

TEST_F(Dbus, SignalsOfTheNamedSenderOnly) {
  auto listener = open(Bus::System);
  auto owner = open(Bus::System);
  auto stranger = open(Bus::System);
  ASSERT_TRUE(listener && owner && stranger);
  ASSERT_TRUE(request_name(**owner, "org.example.Sender"));
  EXPECT_FALSE(request_name(**stranger, "org.example.Sender"));

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::optional<bool>> seen;
  auto subscription = subscribe(**listener, "org.example.Sender", "/org/example", "org.example.Iface", "Changed",
                                [&](SignalMessage& message) {
                                  std::lock_guard lock(mutex);
                                  seen.push_back(message.read_bool());
                                  arrived.notify_all();
                                });
  ASSERT_TRUE(subscription) << subscription.error().text();
  std::optional<DbusError> ended;
  std::thread loop([&, connection = *listener] { ended = run_until_closed(*connection); });

  ASSERT_TRUE(emit_signal(**stranger, "/org/example", "org.example.Iface", "Changed", {true}));
  ASSERT_TRUE(emit_signal(**owner, "/org/example", "org.example.Iface", "Changed", {false}));
  ASSERT_TRUE(emit_signal(**owner, "/org/example", "org.example.Iface", "Changed", {std::string("not a flag")}));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, 2s, [&] { return seen.size() >= 2; }));
  }
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::optional<bool>>{false, std::nullopt}));
  }
  // The loop ends with the bus.
  bus.reset();
  loop.join();
  EXPECT_TRUE(ended.has_value());
}

}  // namespace
}  // namespace foundation::dbus
