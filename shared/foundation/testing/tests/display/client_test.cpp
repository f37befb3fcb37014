#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <string>

#include "foundation_testing/display/x11_client.hpp"
#include "foundation_testing/display/xvfb.hpp"

namespace foundation_testing::display {
namespace {

using std::chrono::milliseconds;

TEST_F(XvfbTest, PropertiesAndClientMessagesTravelBetweenConnections) {
  X11Client owner(xvfb().display());
  X11Client other(xvfb().display());
  const std::uint32_t window = owner.create_window(0, 0, 10, 10, 24, true, XCB_EVENT_MASK_PROPERTY_CHANGE);

  const std::uint32_t values[] = {1, 0xffffffffu, 42};
  other.set_property(window, "_QUARN_VALUES", "CARDINAL", 32, values, 3);
  const auto property = owner.get_property(window, "_QUARN_VALUES");
  ASSERT_TRUE(property);
  EXPECT_EQ(owner.atom_name(property->type), "CARDINAL");
  EXPECT_EQ(property->items32(), (std::vector<std::uint32_t>{1, 0xffffffffu, 42}));
  const std::uint32_t name = owner.atom("_QUARN_VALUES");
  EXPECT_TRUE(owner.wait_for_event([&](const Event& event) {
    xcb_property_notify_event_t notify;
    std::memcpy(&notify, event.bytes.data(), sizeof notify);
    return event.type() == XCB_PROPERTY_NOTIFY && notify.atom == name;
  }));
  other.delete_property(window, "_QUARN_VALUES");
  EXPECT_FALSE(owner.get_property(window, "_QUARN_VALUES"));

  ClientMessage message;
  message.window = window;
  message.type = other.atom("_QUARN_PING");
  message.data = {7, 8, 9, 10, 11};
  other.send_client_message(window, message, 0);
  const auto received = owner.wait_for_event([](const Event& event) { return event.type() == XCB_CLIENT_MESSAGE; });
  ASSERT_TRUE(received);
  xcb_client_message_event_t event;
  std::memcpy(&event, received->bytes.data(), sizeof event);
  EXPECT_EQ(event.type, owner.atom("_QUARN_PING"));
  EXPECT_EQ(event.data.data32[4], 11u);
  EXPECT_TRUE(received->bytes[0] & 0x80) << "sent with SendEvent";

  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(owner.wait_for_event([](const Event&) { return false; }, milliseconds(50)));
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(50));
}

TEST_F(XvfbTest, TheFakeWindowManagerMapsWindowsAndRecordsRootMessages) {
  FakeWindowManager manager(xvfb().display());
  EXPECT_THROW(FakeWindowManager second(xvfb().display()), std::runtime_error);
  X11Client app(xvfb().display());
  const std::uint32_t window = app.create_window(0, 0, 30, 30, 24, false);
  app.map_window(window);
  EXPECT_FALSE(app.viewable(window)) << "the map waits for the manager";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!app.viewable(window) && std::chrono::steady_clock::now() < until) manager.pump(milliseconds(20));
  EXPECT_TRUE(app.viewable(window));

  ClientMessage state;
  state.window = window;
  state.type = app.atom("_NET_WM_STATE");
  state.data = {1, app.atom("_NET_WM_STATE_FULLSCREEN"), 0, 1, 0};
  app.send_client_message(app.root(), state,
                          XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
  const auto recorded = manager.wait_for_client_message(state.type);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->window, window);
  EXPECT_EQ(recorded->data, state.data);
  EXPECT_EQ(manager.client_messages().size(), 1u);
}

TEST_F(XvfbTest, XtestInputArrivesAsFromADevice) {
  X11Client client(xvfb().display());
  const std::uint32_t window = client.create_window(
      100, 100, 50, 50, 24, true, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_POINTER_MOTION);
  client.fake_motion(120, 130);
  const auto motion = client.wait_for_event([](const Event& event) { return event.type() == XCB_MOTION_NOTIFY; });
  ASSERT_TRUE(motion);
  xcb_motion_notify_event_t moved;
  std::memcpy(&moved, motion->bytes.data(), sizeof moved);
  EXPECT_EQ(moved.event, window);
  EXPECT_EQ(moved.event_x, 20);
  EXPECT_EQ(moved.event_y, 30);

  client.fake_button(1, true);
  client.fake_button(1, false);
  const auto press = client.wait_for_event([](const Event& event) { return event.type() == XCB_BUTTON_PRESS; });
  ASSERT_TRUE(press);
  EXPECT_EQ(press->bytes[1], 1) << "button 1";
  EXPECT_FALSE(press->bytes[0] & 0x80) << "real input, not SendEvent";

  const auto keycode = client.keycode_for_keysym(0x61);  // the letter a
  ASSERT_TRUE(keycode);
  client.fake_key(*keycode, true);
  client.fake_key(*keycode, false);
  const auto key = client.wait_for_event([](const Event& event) { return event.type() == XCB_KEY_PRESS; });
  ASSERT_TRUE(key);
  EXPECT_EQ(key->bytes[1], *keycode);
}

TEST_F(XvfbTest, SyncCountersHoldSixtyFourBitValues) {
  X11Client client(xvfb().display());
  const std::uint32_t counter = client.create_counter(5);
  EXPECT_EQ(client.query_counter(counter), 5);
  for (const std::int64_t value : {std::int64_t{-1}, std::int64_t{1} << 33, std::int64_t{0x7fffffff00000001}}) {
    client.set_counter(counter, value);
    X11Client reader(xvfb().display());
    EXPECT_EQ(reader.query_counter(counter), value);
  }
  client.destroy_counter(counter);
}

}  // namespace
}  // namespace foundation_testing::display
