// What the X11 client offers the platform: displays, the window stack and
// focus, cursors, the clipboard entry points, GPU requirements, the keyboard
// layout and desktop setting changes.

#include <xcb/xcb.h>
#include <xcb/xcb_cursor.h>

#include "client_state.hpp"
#include "window_state.hpp"
#include "foundation/debug_text.hpp"
#include "foundation/log.hpp"
#include "platform_impl.hpp"
#include "server_queries.hpp"
#include "xcb_util.hpp"
#include "zeph_ce_linux/linux/cursor_names.hpp"

namespace zeph_ce_linux::linux::x11 {

namespace {

std::string number_text(float value) {
  std::string text = std::to_string(value);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.ends_with('.')) text.pop_back();
  return text;
}

std::shared_ptr<X11Display> display_of(const X11ClientState& state, std::size_t index) {
  const xcb_screen_t* screen = screen_at(state.raw(), index);
  if (screen == nullptr) {
    foundation::log::error(kClientLogTarget, "No screen found with index " + std::to_string(index));
    return nullptr;
  }
  return std::make_shared<X11Display>(
      index, zeph::platform::Bounds{{0, 0},
                                    {static_cast<float>(screen->width_in_pixels) / state.scale_factor,
                                     static_cast<float>(screen->height_in_pixels) / state.scale_factor}});
}

std::optional<zeph::window::AnyWindowHandle> handle_if_present(const X11ClientState& state,
                                                               std::optional<std::uint32_t> window) {
  if (!window) return std::nullopt;
  auto found = state.windows.find(*window);
  if (found == state.windows.end()) return std::nullopt;
  return found->second.handle;
}

void change_cursor(xcb_connection_t* connection, xcb_window_t window, std::uint32_t cursor, std::string_view context) {
  const std::uint32_t values[] = {cursor};
  auto changed = check_request(connection, xcb_change_window_attributes_checked(connection, window, XCB_CW_CURSOR, values),
                               context);
  if (!changed) log_error(changed.error());
  x11_flush(connection);
}

void log_debug(const X11Error& error, std::string context) {
  foundation::log::debug(kClientLogTarget, error.context(std::move(context)).text());
}

std::optional<zeph::platform::ClipboardItem> item_of(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return zeph::platform::ClipboardItem::from_text(std::move(*text));
}

}  // namespace

std::string X11Display::debug_text() const {
  return "X11Display { x_screen_index: " + std::to_string(screen_index_) + ", bounds: Bounds { origin: (" +
         number_text(bounds_.origin.x) + ", " + number_text(bounds_.origin.y) + "), size: " +
         number_text(bounds_.size.width) + " x " + number_text(bounds_.size.height) + " } }";
}

// ---- displays, windows, focus

std::vector<std::shared_ptr<zeph::platform::PlatformDisplay>> X11Client::displays() {
  std::vector<std::shared_ptr<zeph::platform::PlatformDisplay>> displays;
  with_state([&](X11ClientState& state) {
    const int count = xcb_setup_roots_length(xcb_get_setup(state.raw()));
    for (int i = 0; i < count; ++i) {
      if (auto display = display_of(state, static_cast<std::size_t>(i))) displays.push_back(std::move(display));
    }
  });
  return displays;
}

std::shared_ptr<zeph::platform::PlatformDisplay> X11Client::primary_display() {
  std::shared_ptr<zeph::platform::PlatformDisplay> display;
  with_state([&](X11ClientState& state) { display = display_of(state, state.x_root_index); });
  return display;
}

std::optional<std::vector<zeph::window::AnyWindowHandle>> X11Client::window_stack() {
  std::optional<std::vector<zeph::window::AnyWindowHandle>> stack;
  with_state([&](X11ClientState& state) {
    const xcb_screen_t* screen = screen_at(state.raw(), state.x_root_index);
    if (screen == nullptr) return;
    xcb_connection_t* raw = state.raw();
    auto reply = take_reply(raw, "X11 GetProperty of _NET_CLIENT_LIST_STACKING failed.", [&](xcb_generic_error_t** e) {
      return xcb_get_property_reply(raw,
                                    xcb_get_property(raw, 0, screen->root, state.atoms[Atom::_NET_CLIENT_LIST_STACKING],
                                                     XCB_ATOM_WINDOW, 0, 0xffffffffu),
                                    e);
    });
    if (!reply || (*reply)->type == XCB_NONE || (*reply)->format != 32) return;
    const auto* ids = static_cast<const std::uint32_t*>(xcb_get_property_value(reply->get()));
    const int count = xcb_get_property_value_length(reply->get()) / 4;
    stack.emplace();
    for (int i = count - 1; i >= 0; --i) {
      auto found = state.windows.find(ids[i]);
      if (found != state.windows.end() && !found->second.destroyed) stack->push_back(found->second.handle);
    }
  });
  return stack;
}

std::optional<zeph::window::AnyWindowHandle> X11Client::active_window() {
  std::optional<zeph::window::AnyWindowHandle> handle;
  with_state([&](X11ClientState& state) { handle = handle_if_present(state, state.keyboard_focused_window); });
  return handle;
}

std::optional<std::uint32_t> X11Client::window_identifier() {
  std::optional<std::uint32_t> identifier;
  with_state([&](X11ClientState& state) {
    if (state.keyboard_focused_window && state.windows.contains(*state.keyboard_focused_window)) {
      identifier = state.keyboard_focused_window;
    }
  });
  return identifier;
}

zeph::platform::PlatformResult<std::unique_ptr<zeph::platform::NativeWindow>> X11Client::open_window(
    zeph::window::AnyWindowHandle handle, zeph::platform::WindowParams params) {
  std::optional<X11WindowCreation> creation;
  with_state([&](X11ClientState& state) {
    std::optional<X11Window> parent;
    if (params.parent) {
      for (const auto& [id, entry] : state.windows) {
        const auto* link = dynamic_cast<const X11WindowEntryLink*>(entry.window.get());
        if (link != nullptr && !entry.destroyed && entry.handle.id == *params.parent) parent = link->window();
      }
    }
    std::optional<GpuIds> compositor_gpu;
    if (!std::exchange(state.compositor_gpu_handed_out, true)) compositor_gpu = state.compositor_gpu;
    creation.emplace(X11WindowCreation{
        .handle = handle,
        .client = ClientAccess::weak(*this),
        .executor = state.common.foreground_executor,
        .gpu_context = state.gpu_context,
        .compositor_gpu = compositor_gpu,
        .gpu_requirements = state.gpu_requirements,
        .scale_factor = state.scale_factor,
        .params = std::move(params),
        .connection = state.connection,
        .client_side_decorations_supported = state.client_side_decorations_supported,
        .default_screen = state.x_root_index,
        .x_window = xcb_generate_id(state.raw()),
        .atoms = state.atoms,
        .appearance = state.common.appearance,
        .parent = std::move(parent),
        .pinch_supported = state.xinput_gestures_supported,
        .blue_green_red_subpixels = state.blue_green_red_subpixels,
        .fault = state.window_fault,
    });
  });
  const std::uint32_t id = creation->x_window;
  auto window = X11Window::create(std::move(*creation));
  if (!window) return std::unexpected(zeph::platform::PlatformError(window.error().text()));
  WindowEntry entry;
  entry.handle = handle;
  entry.window = std::make_shared<X11WindowEntryLink>(*window);
  insert_window(id, std::move(entry));
  // Created unmapped; shown now when it is meant to be visible.
  if (auto mapped = window->map_window(); !mapped) return std::unexpected(zeph::platform::PlatformError(mapped.error().text()));
  x11_flush(connection());
  return std::make_unique<X11Window>(std::move(*window));
}

std::optional<X11Window> X11Client::window_by_id(std::uint32_t window) {
  std::shared_ptr<X11WindowLink> link;
  with_state([&](X11ClientState& state) {
    auto found = state.windows.find(window);
    if (found != state.windows.end() && !found->second.destroyed) link = found->second.window;
  });
  const auto* x11 = dynamic_cast<const X11WindowEntryLink*>(link.get());
  if (x11 == nullptr || x11->window().destroyed()) return std::nullopt;
  return x11->window();
}

void X11Client::insert_window(std::uint32_t window, WindowEntry entry) {
  with_state([&](X11ClientState& state) {
    entry.refresh = RefreshNeverStarted{};
    state.windows.insert_or_assign(window, std::move(entry));
  });
}

void X11Client::remove_window(std::uint32_t window) {
  std::shared_ptr<X11WindowLink> released;
  with_state([&](X11ClientState& state) {
    auto found = state.windows.find(window);
    if (found == state.windows.end()) return;
    if (auto* running = std::get_if<RefreshRunning>(&found->second.refresh)) state.loop_handle.remove_timer(running->token);
    released = std::move(found->second.window);
    state.windows.erase(found);
    state.cursor_styles.erase(window);
    if (state.mouse_focused_window == window) state.mouse_focused_window.reset();
    if (state.keyboard_focused_window == window) state.keyboard_focused_window.reset();
    if (state.hidden_cursor_window == window) state.hidden_cursor_window.reset();
  });
  // The window goes with the state released: its end may call back.
  released.reset();
}

void X11Client::open_uri(std::string_view) {
  foundation::log::warn(platform::kPlatformLogTarget, platform::not_built_yet("open_uri"));
}

void X11Client::reveal_path(const std::filesystem::path&) {
  foundation::log::warn(platform::kPlatformLogTarget, platform::not_built_yet("reveal_path"));
}

// ---- cursors

std::optional<std::uint32_t> cursor_icon_in(X11ClientState& state, zeph::platform::CursorStyle style) {
  if (auto cached = state.cursor_cache.find(style); cached != state.cursor_cache.end()) return cached->second;
  const auto names = cursor_theme_names(style);
  std::optional<std::uint32_t> icon;
  std::vector<std::string> errors;
  for (auto name : names) {
    const std::string text(name);
    const xcb_cursor_t cursor = xcb_cursor_load_cursor(state.cursor_handle.get(), text.c_str());
    if (xcb_connection_has_error(state.raw()) != 0) {
      errors.push_back(connection_failure(state.raw()).text());
      break;
    }
    if (cursor != XCB_CURSOR_NONE) {
      icon = cursor;
      break;
    }
  }
  if (!icon) {
    const std::string failure = describe_cursor_failure(names, errors);
    const std::string fallback(kDefaultCursorName);
    const xcb_cursor_t cursor = xcb_cursor_load_cursor(state.cursor_handle.get(), fallback.c_str());
    if (cursor != XCB_CURSOR_NONE) icon = cursor;
    log_cursor_failure(kClientLogTarget, "X11", failure, icon.has_value());
  }
  state.cursor_cache.emplace(style, icon);
  return icon;
}

std::optional<std::uint32_t> X11Client::cursor_icon(zeph::platform::CursorStyle style) {
  std::optional<std::uint32_t> icon;
  with_state([&](X11ClientState& state) { icon = cursor_icon_in(state, style); });
  return icon;
}

void X11Client::set_cursor_style(zeph::platform::CursorStyle style) {
  // The window is asked about modal children with the state released.
  std::optional<std::uint32_t> window;
  std::shared_ptr<X11WindowLink> link;
  bool unchanged = false;
  with_state([&](X11ClientState& state) {
    window = state.mouse_focused_window;
    if (!window) return;
    auto current = state.cursor_styles.find(*window);
    const auto current_style = current == state.cursor_styles.end() ? zeph::platform::CursorStyle::Arrow : current->second;
    unchanged = current_style == style;
    if (auto found = state.windows.find(*window); found != state.windows.end()) link = found->second.window;
  });
  if (!window || unchanged) return;
  if (link && link->has_child_windows()) return;
  with_state([&](X11ClientState& state) {
    state.cursor_styles[*window] = style;
    if (state.hidden_cursor_window == window) return;
    auto icon = cursor_icon_in(state, style);
    if (!icon) return;
    change_cursor(state.raw(), *window, *icon, "Failed to set cursor style");
  });
}

void X11Client::hide_cursor() {
  with_state([&](X11ClientState& state) {
    if (state.hidden_cursor_window || !state.mouse_focused_window) return;
    const std::uint32_t window = *state.mouse_focused_window;
    xcb_connection_t* raw = state.raw();
    if (!state.invisible_cursor) {
      auto fail = [](const X11Error& error) {
        foundation::log::error(kClientLogTarget, error.context("X11: error while creating invisible cursor").text());
      };
      const xcb_screen_t* screen = screen_at(raw, 0);
      const std::uint32_t pixmap = xcb_generate_id(raw);
      if (pixmap == static_cast<std::uint32_t>(-1) || screen == nullptr) {
        fail(X11Error(X11ErrorKind::Connection, "X11 IDs have been exhausted"));
        return;
      }
      auto made = check_request(raw, xcb_create_pixmap_checked(raw, 1, pixmap, screen->root, 1, 1), "X11 CreatePixmap failed.");
      if (!made) return fail(made.error());
      const std::uint32_t cursor = xcb_generate_id(raw);
      if (cursor == static_cast<std::uint32_t>(-1)) {
        xcb_free_pixmap(raw, pixmap);
        fail(X11Error(X11ErrorKind::Connection, "X11 IDs have been exhausted"));
        return;
      }
      auto created = check_request(raw, xcb_create_cursor_checked(raw, cursor, pixmap, pixmap, 0, 0, 0, 0, 0, 0, 0, 0),
                                   "X11 CreateCursor failed.");
      xcb_free_pixmap(raw, pixmap);
      x11_flush(raw);
      if (!created) return fail(created.error());
      state.invisible_cursor = cursor;
    }
    change_cursor(raw, window, *state.invisible_cursor, "Failed to hide cursor");
    state.hidden_cursor_window = window;
  });
}

bool X11Client::is_cursor_visible() {
  bool visible = true;
  with_state([&](X11ClientState& state) { visible = !state.hidden_cursor_window; });
  return visible;
}

void X11Client::restore_cursor_after_hide() {
  with_state([&](X11ClientState& state) {
    const auto window = std::exchange(state.hidden_cursor_window, std::nullopt);
    if (!window) return;
    auto found = state.cursor_styles.find(*window);
    const auto style = found == state.cursor_styles.end() ? zeph::platform::CursorStyle::Arrow : found->second;
    auto icon = cursor_icon_in(state, style);
    if (!icon) {
      foundation::log::warn(kClientLogTarget, "X11: no cursor icon available to restore " +
                                                  std::string(cursor_style_name(style)) +
                                                  " after hide; cursor may stay invisible");
      return;
    }
    change_cursor(state.raw(), *window, *icon, "Failed to restore cursor style after hide");
  });
}

// ---- clipboard

void X11Client::write_to_primary(zeph::platform::ClipboardItem item) {
  with_state([&](X11ClientState& state) {
    auto written = state.clipboard.write(SelectionKind::Primary, item.text().value_or(""));
    if (!written) log_debug(written.error(), "X11 Failed to write to clipboard (primary)");
  });
}

std::optional<zeph::platform::ClipboardItem> X11Client::read_from_primary() {
  std::optional<std::string> text;
  with_state([&](X11ClientState& state) {
    auto read = state.clipboard.read(SelectionKind::Primary);
    if (!read) return log_debug(read.error(), "X11: Failed to read from clipboard (primary)");
    text = std::move(*read);
  });
  return item_of(std::move(text));
}

void X11Client::write_to_clipboard(zeph::platform::ClipboardItem item) {
  with_state([&](X11ClientState& state) {
    auto written = state.clipboard.write(SelectionKind::Clipboard, item.text().value_or(""));
    if (!written) log_debug(written.error(), "X11: Failed to write to clipboard (clipboard)");
    state.clipboard_item = std::move(item);
  });
}

std::optional<zeph::platform::ClipboardItem> X11Client::read_from_clipboard() {
  std::optional<zeph::platform::ClipboardItem> item;
  with_state([&](X11ClientState& state) {
    // While this process owns the selection its own item is the answer,
    // with what the text path would lose.
    if (auto owner = state.clipboard.is_owner(SelectionKind::Clipboard); owner && *owner) {
      item = state.clipboard_item;
      return;
    }
    auto read = state.clipboard.read(SelectionKind::Clipboard);
    if (!read) return log_debug(read.error(), "X11: Failed to read from clipboard (clipboard)");
    item = item_of(std::move(*read));
  });
  return item;
}

std::expected<void, X11Error> X11Clipboard::write(SelectionKind kind, std::string text) {
  (kind == SelectionKind::Clipboard ? clipboard_ : primary_) = std::move(text);
  return {};
}

std::expected<std::optional<std::string>, X11Error> X11Clipboard::read(SelectionKind kind) const {
  const auto& kept = kind == SelectionKind::Clipboard ? clipboard_ : primary_;
  if (kept) return kept;
  return std::unexpected(X11Error(X11ErrorKind::Other, "reading another program's selection is not built yet"));
}

std::expected<bool, X11Error> X11Clipboard::is_owner(SelectionKind kind) const {
  return (kind == SelectionKind::Clipboard ? clipboard_ : primary_).has_value();
}

// ---- GPU requirements, keyboard layout, desktop settings

void X11Client::set_gpu_requirements(std::any value) {
  using Requirements = zeph_gpu_renderer::context::GpuDeviceRequirements;
  auto* requirements = std::any_cast<Requirements>(&value);
  if (requirements == nullptr) {
    foundation::log::warn(kClientLogTarget,
                          "set_gpu_requirements: unexpected type, expected zeph_gpu_renderer::context::GpuDeviceRequirements");
    return;
  }
  with_state([&](X11ClientState& state) { state.gpu_requirements = std::move(*requirements); });
}

std::shared_ptr<zeph::platform::PlatformKeyboardLayout> X11Client::keyboard_layout() {
  std::string name;
  with_state([&](X11ClientState& state) { name = *state.keyboard_layout_name; });
  return std::make_shared<X11KeyboardLayout>(std::move(name));
}

void X11Client::handle_portal_event(const PortalEvent& event) {
  std::vector<std::shared_ptr<X11WindowLink>> windows;
  auto collect = [&](X11ClientState& state) {
    for (auto& [id, entry] : state.windows) {
      if (entry.window) windows.push_back(entry.window);
    }
  };
  if (const auto* appearance = std::get_if<AppearanceChanged>(&event)) {
    with_state([&](X11ClientState& state) {
      state.common.appearance = appearance->appearance;
      collect(state);
    });
    for (auto& window : windows) window->appearance_changed(appearance->appearance);
  } else if (const auto* layout = std::get_if<ButtonLayoutChanged>(&event)) {
    auto parsed = zeph::platform::WindowButtonLayout::parse(layout->layout);
    if (!parsed) {
      foundation::log::error(kClientLogTarget,
                             ErrorChain(parsed.error())
                                 .context("Failed to parse the button layout " + foundation::debug_quoted(layout->layout))
                                 .text());
    }
    const auto applied = parsed.value_or(zeph::platform::WindowButtonLayout::linux_default());
    with_state([&](X11ClientState& state) {
      state.common.button_layout = applied;
      collect(state);
    });
    for (auto& window : windows) window->button_layout_changed(applied);
  }
  // Cursor theme and size changes are not followed: cursors stay as loaded.
}

}  // namespace zeph_ce_linux::linux::x11
