#include <poll.h>
#include <xcb/sync.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation_testing/display/x11_client.hpp"

namespace foundation_testing::display {

namespace {

template <class T>
struct FreeReply {
  void operator()(T* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

xcb_screen_t* screen_of(xcb_connection_t* connection, int number) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
  return it.data;
}

// The TrueColor visual of `depth` on the screen, if any.
xcb_visualtype_t* visual_of_depth(xcb_screen_t* screen, int depth) {
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
    if (d.data->depth != depth) continue;
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return v.data;
    }
  }
  return nullptr;
}

xcb_visualtype_t* visual_by_id(xcb_screen_t* screen, xcb_visualid_t id) {
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == id) return v.data;
    }
  }
  return nullptr;
}

struct PixelLayout {
  std::uint32_t red_mask = 0, green_mask = 0, blue_mask = 0, alpha_mask = 0;
  bool msb_first = false;

  static int shift(std::uint32_t mask) { return mask ? std::countr_zero(mask) : 0; }
  static std::uint8_t take(std::uint32_t pixel, std::uint32_t mask) {
    if (!mask) return 0;
    const std::uint32_t value = (pixel & mask) >> shift(mask);
    const std::uint32_t top = mask >> shift(mask);
    return static_cast<std::uint8_t>(top == 255 ? value : value * 255 / top);
  }
  static std::uint32_t put(std::uint8_t channel, std::uint32_t mask) {
    if (!mask) return 0;
    const std::uint32_t top = mask >> shift(mask);
    return ((top == 255 ? channel : channel * top / 255) << shift(mask)) & mask;
  }
  std::uint32_t read(const std::uint8_t* bytes) const {
    return msb_first ? (std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3])
                     : (std::uint32_t{bytes[3]} << 24 | std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[1]} << 8 | bytes[0]);
  }
  void write(std::uint32_t pixel, std::uint8_t* bytes) const {
    for (int i = 0; i < 4; ++i) {
      const int byte_shift = msb_first ? (3 - i) * 8 : i * 8;
      bytes[i] = static_cast<std::uint8_t>(pixel >> byte_shift);
    }
  }
};

PixelLayout layout_for(xcb_connection_t* connection, xcb_visualtype_t* visual, int depth) {
  PixelLayout layout;
  layout.red_mask = visual->red_mask;
  layout.green_mask = visual->green_mask;
  layout.blue_mask = visual->blue_mask;
  if (depth == 32) layout.alpha_mask = ~(layout.red_mask | layout.green_mask | layout.blue_mask);
  layout.msb_first = xcb_get_setup(connection)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  return layout;
}

void check_bits_per_pixel(xcb_connection_t* connection, int depth) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
    if (f.data->depth == depth) {
      if (f.data->bits_per_pixel != 32) throw std::runtime_error("only 32 bits per pixel are supported");
      return;
    }
  }
  throw std::runtime_error("the server has no pixmap format of depth " + std::to_string(depth));
}

struct WindowFormat {
  int depth = 0;
  int width = 0;
  int height = 0;
  xcb_visualtype_t* visual = nullptr;
};

WindowFormat window_format(xcb_connection_t* connection, xcb_screen_t* screen, std::uint32_t window) {
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr));
  if (!geometry || !attributes) throw std::runtime_error("no such window " + std::to_string(window));
  WindowFormat format;
  format.depth = geometry->depth;
  format.width = geometry->width;
  format.height = geometry->height;
  format.visual = visual_by_id(screen, attributes->visual);
  if (!format.visual || (format.depth != 24 && format.depth != 32)) {
    throw std::runtime_error("window depth " + std::to_string(format.depth) + " is not supported");
  }
  return format;
}

}  // namespace

std::vector<std::uint32_t> Property::items32() const {
  std::vector<std::uint32_t> items(bytes.size() / 4);
  if (format == 32) std::memcpy(items.data(), bytes.data(), items.size() * 4);
  return items;
}

X11Client::X11Client(const std::string& display) : display_(display) {
  int screen_number = 0;
  connection_ = xcb_connect(display.c_str(), &screen_number);
  if (!connection_ || xcb_connection_has_error(connection_)) {
    if (connection_) xcb_disconnect(connection_);
    connection_ = nullptr;
    throw std::runtime_error("cannot connect to X display " + display);
  }
  xcb_screen_t* screen = screen_of(connection_, screen_number);
  root_ = screen->root;
  root_visual_ = screen->root_visual;
  root_depth_ = screen->root_depth;
}

X11Client::~X11Client() {
  if (connection_) xcb_disconnect(connection_);
}

std::uint32_t X11Client::atom(std::string_view name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  if (!reply) throw std::runtime_error("cannot intern atom " + std::string(name));
  return reply->atom;
}

std::string X11Client::atom_name(std::uint32_t atom) {
  Reply<xcb_get_atom_name_reply_t> reply(
      xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr));
  if (!reply) return {};
  return std::string(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

std::uint32_t X11Client::create_window(int x, int y, int width, int height, int depth, bool map,
                                       std::uint32_t event_mask) {
  xcb_screen_t* screen = screen_of(connection_, 0);
  const std::uint32_t window = xcb_generate_id(connection_);
  if (depth == 32) {
    xcb_visualtype_t* visual = visual_of_depth(screen, 32);
    if (!visual) throw std::runtime_error("the server offers no 32-bit visual");
    const std::uint32_t colormap = xcb_generate_id(connection_);
    xcb_create_colormap(connection_, XCB_COLORMAP_ALLOC_NONE, colormap, root_, visual->visual_id);
    const std::uint32_t values[] = {0, 0, event_mask, colormap};
    xcb_create_window(connection_, 32, window, root_, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual->visual_id,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values);
  } else {
    const std::uint32_t values[] = {0, event_mask};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, root_visual_,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  }
  if (map) {
    xcb_map_window(connection_, window);
    // Under a window manager the map waits for it; wait until the window shows.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      if (viewable(window)) break;
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("the window was never mapped");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  sync();
  return window;
}

void X11Client::destroy_window(std::uint32_t window) {
  xcb_destroy_window(connection_, window);
  xcb_flush(connection_);
}

void X11Client::map_window(std::uint32_t window) {
  xcb_map_window(connection_, window);
  xcb_flush(connection_);
}

bool X11Client::viewable(std::uint32_t window) {
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

int X11Client::window_depth(std::uint32_t window) {
  return window_format(connection_, screen_of(connection_, 0), window).depth;
}

void X11Client::put_image(std::uint32_t window, const Image& image, int x, int y) {
  const WindowFormat format = window_format(connection_, screen_of(connection_, 0), window);
  check_bits_per_pixel(connection_, format.depth);
  const PixelLayout layout = layout_for(connection_, format.visual, format.depth);
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
  const std::size_t max_request = xcb_get_maximum_request_length(connection_) * 4;
  const int rows_per_request = std::max<int>(1, static_cast<int>((max_request - 64) / row_bytes));
  const std::uint32_t gc = xcb_generate_id(connection_);
  xcb_create_gc(connection_, gc, window, 0, nullptr);
  std::vector<std::uint8_t> data;
  for (int top = 0; top < image.height; top += rows_per_request) {
    const int rows = std::min(rows_per_request, image.height - top);
    data.assign(row_bytes * rows, 0);
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < image.width; ++column) {
        const std::uint8_t* in = image.pixel(column, top + row);
        const std::uint32_t pixel = PixelLayout::put(in[0], layout.red_mask) | PixelLayout::put(in[1], layout.green_mask) |
                                    PixelLayout::put(in[2], layout.blue_mask) | PixelLayout::put(in[3], layout.alpha_mask);
        layout.write(pixel, &data[row * row_bytes + column * 4]);
      }
    }
    xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, static_cast<std::uint16_t>(image.width),
                  static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(x), static_cast<std::int16_t>(y + top),
                  0, static_cast<std::uint8_t>(format.depth), static_cast<std::uint32_t>(data.size()), data.data());
  }
  xcb_free_gc(connection_, gc);
  sync();
}

Image capture_window(X11Client& client, std::uint32_t window) {
  xcb_connection_t* connection = client.connection();
  const WindowFormat format = window_format(connection, screen_of(connection, 0), window);
  check_bits_per_pixel(connection, format.depth);
  const PixelLayout layout = layout_for(connection, format.visual, format.depth);
  Image image(format.width, format.height);
  image.source_display = client.display();
  image.source_window = window;
  // Row strips keep each reply within the request limits of big windows.
  const std::size_t max_reply = 1 << 22;
  const int rows_per_request = std::max<int>(1, static_cast<int>(max_reply / (static_cast<std::size_t>(format.width) * 4)));
  for (int top = 0; top < format.height; top += rows_per_request) {
    const int rows = std::min(rows_per_request, format.height - top);
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, static_cast<std::int16_t>(top),
                      static_cast<std::uint16_t>(format.width), static_cast<std::uint16_t>(rows), ~0u),
        &error));
    if (!reply) {
      std::free(error);
      throw std::runtime_error("cannot read the contents of window " + std::to_string(window) +
                               " (is it mapped and on screen?)");
    }
    const std::uint8_t* data = xcb_get_image_data(reply.get());
    const std::size_t stride = static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) / rows;
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < format.width; ++column) {
        const std::uint32_t pixel = layout.read(data + row * stride + column * 4);
        std::uint8_t* out = image.pixel(column, top + row);
        out[0] = PixelLayout::take(pixel, layout.red_mask);
        out[1] = PixelLayout::take(pixel, layout.green_mask);
        out[2] = PixelLayout::take(pixel, layout.blue_mask);
        out[3] = format.depth == 32 ? PixelLayout::take(pixel, layout.alpha_mask) : 255;
      }
    }
  }
  return image;
}

std::optional<Property> X11Client::get_property(std::uint32_t window, std::string_view name) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 24),
      nullptr));
  if (!reply || reply->type == XCB_NONE) return std::nullopt;
  Property property;
  property.type = reply->type;
  property.format = reply->format;
  const auto* value = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
  property.bytes.assign(value, value + xcb_get_property_value_length(reply.get()));
  return property;
}

void X11Client::set_property(std::uint32_t window, std::string_view name, std::string_view type, int format,
                             const void* data, std::uint32_t count) {
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(name), atom(type),
                      static_cast<std::uint8_t>(format), count, data);
  sync();
}

void X11Client::delete_property(std::uint32_t window, std::string_view name) {
  xcb_delete_property(connection_, window, atom(name));
  sync();
}

void X11Client::send_client_message(std::uint32_t destination, const ClientMessage& message,
                                    std::uint32_t event_mask) {
  xcb_client_message_event_t event;
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = static_cast<std::uint8_t>(message.format);
  event.window = message.window;
  event.type = message.type;
  for (std::size_t i = 0; i < 5; ++i) event.data.data32[i] = message.data[i];
  // The event is always sent as 32 bytes.
  char buffer[32];
  std::memcpy(buffer, &event, sizeof buffer);
  xcb_send_event(connection_, 0, destination, event_mask, buffer);
  xcb_flush(connection_);
}

void X11Client::select_input(std::uint32_t window, std::uint32_t event_mask) {
  xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &event_mask);
  sync();
}

void X11Client::fake_key(std::uint8_t keycode, bool press) {
  xcb_test_fake_input(connection_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0,
                      0, 0);
  sync();
}

void X11Client::fake_button(std::uint8_t button, bool press) {
  xcb_test_fake_input(connection_, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE,
                      0, 0, 0);
  sync();
}

void X11Client::fake_motion(int x, int y) {
  xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), 0);
  sync();
}

std::optional<std::uint8_t> X11Client::keycode_for_keysym(std::uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  const int first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  Reply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
      connection_,
      xcb_get_keyboard_mapping(connection_, static_cast<xcb_keycode_t>(first), static_cast<std::uint8_t>(count)),
      nullptr));
  if (!reply) return std::nullopt;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
  const int per = reply->keysyms_per_keycode;
  for (int code = 0; code < count; ++code) {
    for (int i = 0; i < per; ++i) {
      if (syms[code * per + i] == keysym) return static_cast<std::uint8_t>(first + code);
    }
  }
  return std::nullopt;
}

namespace {
void initialize_sync(xcb_connection_t* connection) {
  Reply<xcb_sync_initialize_reply_t> reply(
      xcb_sync_initialize_reply(connection, xcb_sync_initialize(connection, 3, 1), nullptr));
  if (!reply) throw std::runtime_error("the server has no SYNC extension");
}
xcb_sync_int64_t to_sync(std::int64_t value) {
  return xcb_sync_int64_t{static_cast<std::int32_t>(value >> 32), static_cast<std::uint32_t>(value)};
}
}  // namespace

std::uint32_t X11Client::create_counter(std::int64_t initial) {
  initialize_sync(connection_);
  const std::uint32_t counter = xcb_generate_id(connection_);
  xcb_sync_create_counter(connection_, counter, to_sync(initial));
  sync();
  return counter;
}

std::int64_t X11Client::query_counter(std::uint32_t counter) {
  Reply<xcb_sync_query_counter_reply_t> reply(
      xcb_sync_query_counter_reply(connection_, xcb_sync_query_counter(connection_, counter), nullptr));
  if (!reply) throw std::runtime_error("no such counter " + std::to_string(counter));
  return (static_cast<std::int64_t>(reply->counter_value.hi) << 32) | reply->counter_value.lo;
}

void X11Client::set_counter(std::uint32_t counter, std::int64_t value) {
  xcb_sync_set_counter(connection_, counter, to_sync(value));
  sync();
}

void X11Client::destroy_counter(std::uint32_t counter) {
  xcb_sync_destroy_counter(connection_, counter);
  sync();
}

std::optional<Event> X11Client::wait_for_event(const std::function<bool(const Event&)>& accept,
                                               std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
      Event event;
      std::memcpy(event.bytes.data(), raw, event.bytes.size());
      std::free(raw);
      if (accept(event)) return event;
    }
    if (xcb_connection_has_error(connection_)) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return std::nullopt;
    // Rounded up, so the wait never ends before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    pollfd entry{xcb_get_file_descriptor(connection_), POLLIN, 0};
    poll(&entry, 1, static_cast<int>(left.count()));
  }
}

void X11Client::sync() {
  Reply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

FakeWindowManager::FakeWindowManager(const std::string& display) : client_(display) {
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_void_cookie_t cookie =
      xcb_change_window_attributes_checked(client_.connection(), client_.root(), XCB_CW_EVENT_MASK, &mask);
  if (xcb_generic_error_t* error = xcb_request_check(client_.connection(), cookie)) {
    std::free(error);
    throw std::runtime_error("another window manager already runs on " + display);
  }
}

void FakeWindowManager::handle(const Event& event) {
  xcb_connection_t* connection = client_.connection();
  switch (event.type()) {
    case XCB_MAP_REQUEST: {
      xcb_map_request_event_t request;
      std::memcpy(&request, event.bytes.data(), sizeof request);
      xcb_map_window(connection, request.window);
      break;
    }
    case XCB_CONFIGURE_REQUEST: {
      xcb_configure_request_event_t request;
      std::memcpy(&request, event.bytes.data(), sizeof request);
      std::uint32_t values[7];
      int count = 0;
      const std::uint16_t mask = request.value_mask;
      if (mask & XCB_CONFIG_WINDOW_X) values[count++] = static_cast<std::uint32_t>(request.x);
      if (mask & XCB_CONFIG_WINDOW_Y) values[count++] = static_cast<std::uint32_t>(request.y);
      if (mask & XCB_CONFIG_WINDOW_WIDTH) values[count++] = request.width;
      if (mask & XCB_CONFIG_WINDOW_HEIGHT) values[count++] = request.height;
      if (mask & XCB_CONFIG_WINDOW_BORDER_WIDTH) values[count++] = request.border_width;
      if (mask & XCB_CONFIG_WINDOW_SIBLING) values[count++] = request.sibling;
      if (mask & XCB_CONFIG_WINDOW_STACK_MODE) values[count++] = request.stack_mode;
      xcb_configure_window(connection, request.window, mask, values);
      break;
    }
    case XCB_CLIENT_MESSAGE: {
      xcb_client_message_event_t message;
      std::memcpy(&message, event.bytes.data(), sizeof message);
      ClientMessage recorded;
      recorded.window = message.window;
      recorded.type = message.type;
      recorded.format = message.format;
      for (std::size_t i = 0; i < 5; ++i) recorded.data[i] = message.data.data32[i];
      client_messages_.push_back(recorded);
      break;
    }
    default:
      break;
  }
  xcb_flush(connection);
}

void FakeWindowManager::pump(std::chrono::milliseconds deadline) {
  const auto any = [](const Event&) { return true; };
  auto event = client_.wait_for_event(any, deadline);
  while (event) {
    handle(*event);
    event = client_.wait_for_event(any, std::chrono::milliseconds(0));
  }
}

std::optional<ClientMessage> FakeWindowManager::wait_for_client_message(std::uint32_t type,
                                                                       std::chrono::milliseconds deadline) {
  std::optional<ClientMessage> found;
  client_.wait_for_event(
      [&](const Event& event) {
        handle(event);
        if (event.type() == XCB_CLIENT_MESSAGE && client_messages_.back().type == type) found = client_messages_.back();
        return found.has_value();
      },
      deadline);
  return found;
}

}  // namespace foundation_testing::display
