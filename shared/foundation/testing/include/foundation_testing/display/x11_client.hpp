#pragma once

// A second connection to a test server, playing the other programs a window
// meets: a property reader and writer, a sender of ClientMessages, an input
// device (XTEST), a window manager, and a capturer of window contents.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation_testing/display/image.hpp"

struct xcb_connection_t;

namespace foundation_testing::display {

struct Property {
  std::uint32_t type = 0;
  // 8, 16 or 32.
  int format = 0;
  std::vector<std::uint8_t> bytes;
  // The value as 32-bit items (format 32 only).
  std::vector<std::uint32_t> items32() const;
  std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

// One event as the server sent it (32 bytes; the top bit of the response
// type, "sent by SendEvent", is kept).
struct Event {
  std::array<std::uint8_t, 32> bytes{};
  std::uint8_t type() const { return bytes[0] & 0x7f; }
};

struct ClientMessage {
  std::uint32_t window = 0;
  std::uint32_t type = 0;
  int format = 32;
  std::array<std::uint32_t, 5> data{};
};

class X11Client {
 public:
  // Connects to `display` (":N"); throws std::runtime_error on failure.
  explicit X11Client(const std::string& display);
  ~X11Client();
  X11Client(const X11Client&) = delete;
  X11Client& operator=(const X11Client&) = delete;

  xcb_connection_t* connection() const { return connection_; }
  const std::string& display() const { return display_; }
  std::uint32_t root() const { return root_; }
  int root_depth() const { return root_depth_; }

  std::uint32_t atom(std::string_view name);
  std::string atom_name(std::uint32_t atom);

  // A window of depth 24 (the root visual) or 32 (an ARGB visual), mapped
  // when asked, with `event_mask` selected.
  std::uint32_t create_window(int x, int y, int width, int height, int depth = 24, bool map = true,
                              std::uint32_t event_mask = 0);
  void destroy_window(std::uint32_t window);
  // Asks for the window to be mapped and returns at once (a window manager
  // may still have to act on the request).
  void map_window(std::uint32_t window);
  bool viewable(std::uint32_t window);
  // Writes a picture into a window of depth 24 or 32 at (x, y).
  void put_image(std::uint32_t window, const Image& image, int x = 0, int y = 0);
  int window_depth(std::uint32_t window);

  std::optional<Property> get_property(std::uint32_t window, std::string_view name);
  void set_property(std::uint32_t window, std::string_view name, std::string_view type, int format,
                    const void* data, std::uint32_t count);
  void delete_property(std::uint32_t window, std::string_view name);
  // Sends a 32-bit ClientMessage to `destination` with `event_mask` (0 sends
  // to the window's owner only).
  void send_client_message(std::uint32_t destination, const ClientMessage& message, std::uint32_t event_mask);
  void select_input(std::uint32_t window, std::uint32_t event_mask);

  // XTEST input, as if from a real device.
  void fake_key(std::uint8_t keycode, bool press);
  void fake_button(std::uint8_t button, bool press);
  void fake_motion(int x, int y);
  std::optional<std::uint8_t> keycode_for_keysym(std::uint32_t keysym);

  // XSync counters.
  std::uint32_t create_counter(std::int64_t initial);
  std::int64_t query_counter(std::uint32_t counter);
  void set_counter(std::uint32_t counter, std::int64_t value);
  void destroy_counter(std::uint32_t counter);

  // The next event that `accept` takes, within `deadline`; others are dropped.
  std::optional<Event> wait_for_event(const std::function<bool(const Event&)>& accept,
                                      std::chrono::milliseconds deadline = std::chrono::seconds(5));
  // Waits until the server has handled every request sent so far.
  void sync();

 private:
  xcb_connection_t* connection_ = nullptr;
  std::string display_;
  std::uint32_t root_ = 0;
  std::uint32_t root_visual_ = 0;
  int root_depth_ = 0;
};

// The window's current contents (depth 24 or 32) as RGBA; a depth-24 window
// reads as opaque, a depth-32 window keeps its alpha.
Image capture_window(X11Client& client, std::uint32_t window);

// A stand-in window manager on its own connection: it takes
// SubstructureRedirect on the root (so only one may run), maps and
// configures windows as asked, and records every ClientMessage sent to the
// root.
class FakeWindowManager {
 public:
  explicit FakeWindowManager(const std::string& display);
  X11Client& client() { return client_; }
  // Handles the events that have arrived, waiting up to `deadline` for the
  // first one.
  void pump(std::chrono::milliseconds deadline = std::chrono::milliseconds(0));
  const std::vector<ClientMessage>& client_messages() const { return client_messages_; }
  // Pumps until a ClientMessage of `type` arrives.
  std::optional<ClientMessage> wait_for_client_message(std::uint32_t type,
                                                       std::chrono::milliseconds deadline = std::chrono::seconds(5));

 private:
  void handle(const Event& event);
  X11Client client_;
  std::vector<ClientMessage> client_messages_;
};

}  // namespace foundation_testing::display
