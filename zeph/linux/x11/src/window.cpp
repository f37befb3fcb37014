// Opening an X11 window and tearing it down: the visual and colormap, the
// window with every property a window manager reads, the sync counter, the
// XInput 2 masks and the GPU renderer; on any failure after the window
// exists, the window, its counter and its colormap go again.

#include <unistd.h>
#include <xcb/sync.h>
#include <xcb/xinput.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "foundation/log.hpp"
#include "server_queries.hpp"
#include "window_state.hpp"
#include "xcb_util.hpp"

namespace zeph_ce_linux::linux::x11 {

namespace {

using zeph::platform::WindowKind;

struct Visual {
  std::uint32_t id = 0;
  std::uint32_t colormap = 0;
  std::uint8_t depth = 0;
};

std::string visual_debug(const Visual& visual) {
  return "Visual { id: " + std::to_string(visual.id) + ", colormap: " + std::to_string(visual.colormap) +
         ", depth: " + std::to_string(visual.depth) + " }";
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

std::string_view visual_class_name(std::uint8_t klass) {
  switch (klass) {
    case XCB_VISUAL_CLASS_STATIC_GRAY: return "StaticGray";
    case XCB_VISUAL_CLASS_GRAY_SCALE: return "GrayScale";
    case XCB_VISUAL_CLASS_STATIC_COLOR: return "StaticColor";
    case XCB_VISUAL_CLASS_PSEUDO_COLOR: return "PseudoColor";
    case XCB_VISUAL_CLASS_TRUE_COLOR: return "TrueColor";
    case XCB_VISUAL_CLASS_DIRECT_COLOR: return "DirectColor";
    default: return "Unknown";
  }
}

// The first visual with 8-bit RGB masks at a depth other than 24, else the
// root visual with the default colormap.
Visual choose_visual(const xcb_screen_t& screen) {
  std::optional<Visual> transparent;
  for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem; xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
      const xcb_visualtype_t& v = *visuals.data;
      foundation::log::debug(kWindowLogTarget,
                             "Visual id: " + std::to_string(v.visual_id) + ", class: " +
                                 std::string(visual_class_name(v._class)) + ", depth: " +
                                 std::to_string(depths.data->depth) + ", bits_per_value: " +
                                 std::to_string(v.bits_per_rgb_value) + ", masks: 0x" + hex(v.red_mask) + " 0x" +
                                 hex(v.green_mask) + " 0x" + hex(v.blue_mask));
      if (!transparent && v.red_mask == 0xff0000 && v.green_mask == 0xff00 && v.blue_mask == 0xff &&
          depths.data->depth != 24) {
        transparent = Visual{v.visual_id, 0, depths.data->depth};
      }
    }
  }
  Visual chosen;
  if (transparent) {
    chosen = *transparent;
  } else {
    foundation::log::warn(kWindowLogTarget, "Unable to find a transparent visual");
    chosen = Visual{screen.root_visual, screen.default_colormap, screen.root_depth};
  }
  foundation::log::info(kWindowLogTarget, "Using " + visual_debug(chosen));
  return chosen;
}

X11Error id_failure(xcb_connection_t* connection) { return connection_failure(connection); }

// The window's setup requests: each waits for the server's answer; a test
// fault turns a chosen step into a failure after its request went out.
class SetupRequests {
 public:
  SetupRequests(xcb_connection_t* connection, const RequestFault& fault) : connection_(connection), fault_(fault) {}

  std::expected<void, X11Error> check(xcb_void_cookie_t cookie, std::string_view context) const {
    auto checked = check_request(connection_, cookie, context);
    if (checked && fault_ && fault_(context)) {
      return std::unexpected(X11Error(X11ErrorKind::Protocol, "injected failure").context(std::string(context)));
    }
    return checked;
  }
  bool faulted(std::string_view context) const { return fault_ && fault_(context); }

  std::expected<void, X11Error> property(std::uint32_t window, std::uint32_t property, std::uint32_t type, int format,
                                         std::uint32_t count, const void* data, std::string_view context) const {
    return check(xcb_change_property_checked(connection_, XCB_PROP_MODE_REPLACE, window, property, type,
                                             static_cast<std::uint8_t>(format), count, data),
                 context);
  }

 private:
  xcb_connection_t* connection_;
  const RequestFault& fault_;
};

std::int32_t saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// Frees what a window owns on the server besides the window itself.
void free_window_resources(xcb_connection_t* connection, std::uint32_t sync_counter, std::uint32_t colormap) {
  if (sync_counter != 0) xcb_sync_destroy_counter(connection, sync_counter);
  if (colormap != 0) xcb_free_colormap(connection, colormap);
}

// The teardown's task: the window-side close, then the client forgets it.
zeph_scheduler::executor::Async<void> close_task(X11Window window, std::weak_ptr<zeph::BorrowCell<X11ClientState>> client,
                                                 std::uint32_t id) {
  window.close();
  if (auto strong = client.lock()) ClientAccess::make(std::move(strong)).remove_window(id);
  co_return;
}

}  // namespace

std::expected<std::pair<std::uint32_t, std::uint32_t>, X11Error> window_geometry_size(xcb_connection_t* connection,
                                                                                     std::uint32_t window) {
  auto geometry = take_reply(connection, "X11 GetGeometry failed.", [&](xcb_generic_error_t** error) {
    return xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), error);
  });
  if (!geometry) return std::unexpected(geometry.error());
  return std::pair<std::uint32_t, std::uint32_t>{(*geometry)->width, (*geometry)->height};
}

std::int32_t device_length(float logical, float scale) {
  return saturate(std::round(static_cast<double>(logical) * static_cast<double>(scale)));
}

std::int32_t device_length_ceil(float logical, float scale) {
  return saturate(std::ceil(static_cast<double>(logical * scale)));
}

std::array<std::uint32_t, 18> size_hints_words(std::optional<std::pair<std::int32_t, std::int32_t>> minimum,
                                               std::uint32_t maximum_side) {
  constexpr std::uint32_t kMinSize = 1u << 4;
  constexpr std::uint32_t kMaxSize = 1u << 5;
  std::array<std::uint32_t, 18> words{};
  words[0] = kMaxSize;
  if (minimum) {
    words[0] |= kMinSize;
    words[5] = static_cast<std::uint32_t>(minimum->first);
    words[6] = static_cast<std::uint32_t>(minimum->second);
  }
  words[7] = maximum_side;
  words[8] = maximum_side;
  return words;
}

std::vector<std::uint32_t> icon_words(const zeph::platform::WindowIcon& icon) {
  std::vector<std::uint32_t> words{icon.width, icon.height};
  const std::size_t pixels = std::min<std::size_t>(std::size_t{icon.width} * icon.height, icon.rgba.size() / 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = &icon.rgba[i * 4];
    words.push_back(std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
  }
  return words;
}

EdgeConstraints edge_constraints_from_byte(std::uint8_t bits) {
  auto bit = [&](int n) { return ((bits >> n) & 1) != 0; };
  return {bit(0), bit(1), bit(2), bit(3), bit(4), bit(5), bit(6), bit(7)};
}

zeph::gpu::WindowHandle gpu_window_handle(xcb_connection_t* connection, std::size_t screen, std::uint32_t window,
                                          std::uint32_t visual) {
  return zeph::gpu::XcbWindowHandle{connection, static_cast<int>(screen), window, visual};
}

std::expected<X11Window, X11Error> X11Window::create(X11WindowCreation creation) {
  const auto& params = creation.params;
  // 1.
  if (params.kind == WindowKind::LayerShell) {
    return std::unexpected(X11Error(X11ErrorKind::Unsupported, "LayerShellNotSupportedError"));
  }
  xcb_connection_t* raw = creation.connection->raw;
  const std::uint32_t window = creation.x_window;
  const float scale = creation.scale_factor;

  // 2. A display id that names no screen is refused before any request.
  const std::size_t screen_index = params.display_id ? static_cast<std::size_t>(*params.display_id) : creation.default_screen;
  const xcb_screen_t* screen = screen_at(raw, screen_index);
  if (screen == nullptr) {
    return std::unexpected(X11Error(X11ErrorKind::Other, "No screen found with index " + std::to_string(screen_index)));
  }

  // 3, 4.
  Visual visual = choose_visual(*screen);
  std::uint32_t owned_colormap = 0;
  if (visual.colormap == 0) {
    const std::uint32_t id = xcb_generate_id(raw);
    if (id == std::numeric_limits<std::uint32_t>::max()) return std::unexpected(id_failure(raw));
    foundation::log::info(kWindowLogTarget, "Creating colormap " + std::to_string(id));
    auto created = check_request(raw, xcb_create_colormap_checked(raw, XCB_COLORMAP_ALLOC_NONE, id, screen->root, visual.id),
                                 "X11 CreateColormap failed. id: " + std::to_string(id));
    if (!created) return std::unexpected(created.error());
    visual.colormap = id;
    owned_colormap = id;
  }

  // 5.
  std::int32_t x = device_length(params.bounds.origin.x, scale);
  const std::int32_t y = device_length(params.bounds.origin.y, scale);
  std::int32_t width = device_length(params.bounds.size.width, scale);
  std::int32_t height = device_length(params.bounds.size.height, scale);
  if (width == 0 || height == 0) {
    foundation::log::warn(kWindowLogTarget, "Window bounds contain a zero value. height=" + std::to_string(height) +
                                                ", width=" + std::to_string(width) + ". Falling back to defaults.");
    width = 800;
    height = 600;
  }

  // 6.
  const std::int32_t sent_x = x + 2;
  {
    const std::uint32_t mask = XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP;
    const std::uint32_t values[] = {screen->black_pixel, params.kind == WindowKind::PopUp ? 1u : 0u, 0x638003u,
                                    visual.colormap};
    auto created = check_request(
        raw,
        xcb_create_window_checked(raw, visual.depth, window, screen->root, static_cast<std::int16_t>(sent_x),
                                  static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                                  static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual.id, mask,
                                  values),
        "X11 CreateWindow failed. depth: " + std::to_string(visual.depth) + ", x_window: " + std::to_string(window) +
            ", visual_set.root: " + std::to_string(screen->root) + ", bounds.origin.x.0: " + std::to_string(sent_x) +
            ", bounds.origin.y.0: " + std::to_string(y) + ", bounds.size.width.0: " + std::to_string(width) +
            ", bounds.size.height.0: " + std::to_string(height));
    if (!created) {
      free_window_resources(raw, 0, owned_colormap);
      x11_flush(raw);
      return std::unexpected(created.error());
    }
  }

  // 7. The setup; what it made besides the window is freed with it.
  const SetupRequests requests(raw, creation.fault);
  std::uint32_t sync_counter = 0;
  std::unique_ptr<zeph_gpu_renderer::renderer::GpuRenderer> renderer;
  std::shared_ptr<X11Display> display;
  std::uint32_t max_texture_size = 0;
  const AtomTable& atoms = creation.atoms;
  auto setup = [&]() -> std::expected<void, X11Error> {
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    if (auto r = requests.property(window, atoms[Atom::_NET_WM_PID], XCB_ATOM_CARDINAL, 32, 1, &pid,
                                   "X11 ChangeProperty for _NET_WM_PID failed.");
        !r) {
      return r;
    }
    // 7.2: some servers place a new window at (0, 0) regardless; move it by
    // the same two pixels the creation added.
    {
      auto geometry = take_reply(raw, "X11 GetGeometry failed.", [&](xcb_generic_error_t** error) {
        return xcb_get_geometry_reply(raw, xcb_get_geometry(raw, window), error);
      });
      if (!geometry) return std::unexpected(geometry.error());
      if (requests.faulted("X11 GetGeometry failed.")) {
        return std::unexpected(X11Error(X11ErrorKind::Protocol, "injected failure").context("X11 GetGeometry failed."));
      }
      if ((*geometry)->x == 0 && (*geometry)->y == 0) {
        x += 2;
        const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
        if (auto r = requests.check(
                xcb_configure_window_checked(raw, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values),
                "X11 ConfigureWindow failed. x: " + std::to_string(x) + ", y: " + std::to_string(y));
            !r) {
          return r;
        }
      }
    }
    if (params.title) {
      const auto& title = *params.title;
      if (auto r = requests.property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                     static_cast<std::uint32_t>(title.size()), title.data(),
                                     "X11 ChangeProperty8 on WM_NAME failed.");
          !r) {
        return r;
      }
      if (auto r = requests.property(window, atoms[Atom::_NET_WM_NAME], atoms[Atom::UTF8_STRING], 8,
                                     static_cast<std::uint32_t>(title.size()), title.data(),
                                     "X11 ChangeProperty8 on _NET_WM_NAME failed.");
          !r) {
        return r;
      }
    }
    if (params.kind == WindowKind::PopUp) {
      const std::uint32_t type = atoms[Atom::_NET_WM_WINDOW_TYPE_NOTIFICATION];
      if (auto r = requests.property(window, atoms[Atom::_NET_WM_WINDOW_TYPE], XCB_ATOM_ATOM, 32, 1, &type,
                                     "X11 ChangeProperty32 setting window type for pop-up failed.");
          !r) {
        return r;
      }
    }
    if ((params.kind == WindowKind::Floating || params.kind == WindowKind::Dialog) && creation.parent) {
      const std::uint32_t parent = creation.parent->x_window();
      if (auto r = requests.property(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &parent,
                                     "X11 ChangeProperty32 setting WM_TRANSIENT_FOR for floating window failed.");
          !r) {
        return r;
      }
    }
    if (params.kind == WindowKind::Dialog) {
      const std::uint32_t type = atoms[Atom::_NET_WM_WINDOW_TYPE_DIALOG];
      if (auto r = requests.property(window, atoms[Atom::_NET_WM_WINDOW_TYPE], XCB_ATOM_ATOM, 32, 1, &type,
                                     "X11 ChangeProperty32 setting window type for dialog window failed.");
          !r) {
        return r;
      }
      const std::uint32_t modal = atoms[Atom::_NET_WM_STATE_MODAL];
      if (auto r = requests.property(window, atoms[Atom::_NET_WM_STATE], XCB_ATOM_ATOM, 32, 1, &modal,
                                     "X11 ChangeProperty32 setting modal state for dialog window failed.");
          !r) {
        return r;
      }
    }
    const std::uint32_t protocols[] = {atoms[Atom::WM_DELETE_WINDOW], atoms[Atom::_NET_WM_SYNC_REQUEST]};
    if (auto r = requests.property(window, atoms[Atom::WM_PROTOCOLS], XCB_ATOM_ATOM, 32, 2, protocols,
                                   "X11 ChangeProperty32 setting protocols failed.");
        !r) {
      return r;
    }
    {
      auto initialized = take_reply(raw, "X11 sync protocol initialize failed.", [&](xcb_generic_error_t** error) {
        return xcb_sync_initialize_reply(raw, xcb_sync_initialize(raw, 3, 1), error);
      });
      if (!initialized) return std::unexpected(initialized.error());
    }
    {
      const std::uint32_t id = xcb_generate_id(raw);
      if (id == std::numeric_limits<std::uint32_t>::max()) return std::unexpected(id_failure(raw));
      auto created = requests.check(xcb_sync_create_counter_checked(raw, id, xcb_sync_int64_t{0, 0}),
                                    "X11 sync CreateCounter failed.");
      // A counter the server made is ours to free, even when a test fault
      // fails the step after it.
      if (created || requests.faulted("X11 sync CreateCounter failed.")) sync_counter = id;
      if (!created) return created;
    }
    if (auto r = requests.property(window, atoms[Atom::_NET_WM_SYNC_REQUEST_COUNTER], XCB_ATOM_CARDINAL, 32, 1,
                                   &sync_counter, "X11 ChangeProperty32 setting sync request counter failed.");
        !r) {
      return r;
    }
    {
      struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
      } pointer{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                creation.pinch_supported ? 0x380001f0u : 0x1f0u};
      if (auto r = requests.check(xcb_input_xi_select_events_checked(raw, window, 1, &pointer.head),
                                  "X11 XiSelectEvents failed.");
          !r) {
        return r;
      }
      struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
      } devices{{XCB_INPUT_DEVICE_ALL, 1}, 0x802u};
      if (auto r = requests.check(xcb_input_xi_select_events_checked(raw, window, 1, &devices.head),
                                  "X11 XiSelectEvents for device changes failed.");
          !r) {
        return r;
      }
    }
    x11_flush(raw);
    auto size = window_geometry_size(raw, window);
    if (!size) return std::unexpected(size.error());
    if (requests.faulted("X11 GetGeometry failed. (size)")) {
      return std::unexpected(X11Error(X11ErrorKind::Protocol, "injected failure").context("X11 GetGeometry failed."));
    }
    {
      std::optional<zeph_gpu_renderer::context::PreferredAdapter> preferred;
      if (creation.compositor_gpu) preferred.emplace(creation.compositor_gpu->vendor, creation.compositor_gpu->device);
      auto made = zeph_gpu_renderer::renderer::GpuRenderer::create(
          creation.gpu_context, gpu_window_handle(raw, screen_index, window, visual.id),
          {std::nullopt, size->first, size->second, false}, preferred, creation.gpu_requirements);
      if (!made) return std::unexpected(X11Error(X11ErrorKind::Other, made.error().detail));
      renderer = std::move(*made);
      renderer->set_uses_blue_green_red_subpixel_order(creation.blue_green_red_subpixels);
      max_texture_size = renderer->max_texture_dimension();
    }
    {
      std::optional<std::pair<std::int32_t, std::int32_t>> minimum;
      if (params.min_size) {
        minimum.emplace(device_length_ceil(params.min_size->width, scale),
                        device_length_ceil(params.min_size->height, scale));
      }
      const auto hints = size_hints_words(minimum, max_texture_size);
      if (auto r = requests.property(window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints.data(),
                                     "X11 change of WM_SIZE_HINTS failed. max_size: " + std::to_string(max_texture_size));
          !r) {
        return r;
      }
    }
    if (params.icon) {
      const auto words = icon_words(*params.icon);
      if (auto r = requests.property(window, atoms[Atom::_NET_WM_ICON], XCB_ATOM_CARDINAL, 32,
                                     static_cast<std::uint32_t>(words.size()), words.data(),
                                     "X11 ChangeProperty32 setting the window icon failed.");
          !r) {
        return r;
      }
    }
    display = std::make_shared<X11Display>(
        screen_index, zeph::platform::Bounds{{0, 0},
                                             {static_cast<float>(screen->width_in_pixels) / scale,
                                              static_cast<float>(screen->height_in_pixels) / scale}});
    return {};
  };

  // 8. The renderer's surface goes before its native window does.
  auto clean_up = [&](X11Error error) -> X11Error {
    renderer.reset();
    auto destroyed = check_request(raw, xcb_destroy_window_checked(raw, window), "X11 DestroyWindow failed while cleaning it up after setup failure.");
    free_window_resources(raw, sync_counter, owned_colormap);
    x11_flush(raw);
    if (!destroyed) return destroyed.error();
    return error;
  };
  if (auto ready = setup(); !ready) return std::unexpected(clean_up(ready.error()));

  // 9.
  auto shared = std::make_shared<X11WindowShared>();
  shared->connection = creation.connection;
  shared->x_window = window;
  {
    auto state = shared->state.borrow_mut();
    state->renderer = std::move(renderer);
    state->client = creation.client;
    state->executor = creation.executor;
    state->display = display;
    state->handle = creation.handle;
    state->screen_index = screen_index;
    state->bounds = {{static_cast<float>(x) / scale, static_cast<float>(y) / scale},
                     {static_cast<float>(width) / scale, static_cast<float>(height) / scale}};
    state->min_size = params.min_size;
    state->atoms = atoms;
    state->root_window = screen->root;
    state->visual_id = visual.id;
    state->sync_counter = sync_counter;
    state->colormap = owned_colormap;
    state->scale_factor = scale;
    state->max_texture_size = max_texture_size;
    state->visible = params.show;
    state->client_side_decorations_supported = creation.client_side_decorations_supported;
    state->appearance = creation.appearance;
    state->title = params.title.value_or(std::string());
    if (params.kind == WindowKind::Dialog && creation.parent) {
      X11WindowAccess::shared(*creation.parent).state.borrow_mut()->children.insert(window);
      state->parent = *creation.parent;
    }
  }
  X11Window made(shared, true);
  {
    std::optional<zeph::BorrowCell<X11WindowState>::RefMut> state(shared->state.borrow_mut());
    bool became_focused = false;
    auto read = read_net_wm_state(*shared, **state, became_focused);
    if (read && requests.faulted("X11 GetProperty for _NET_WM_STATE failed.")) {
      read = std::unexpected(X11Error(X11ErrorKind::Protocol, "injected failure").context("X11 GetProperty for _NET_WM_STATE failed."));
    }
    if (!read) {
      // The window exists on the server: it goes as after any other setup
      // failure, without the close task of a teardown.
      if ((*state)->parent) X11WindowAccess::shared(*(*state)->parent).state.borrow_mut()->children.erase(window);
      (*state)->parent.reset();
      renderer = std::move((*state)->renderer);
      state.reset();
      made.owner_ = false;
      return std::unexpected(clean_up(read.error()));
    }
  }
  return made;
}

X11Window& X11Window::operator=(const X11Window& other) {
  if (this != &other) {
    if (owner_) tear_down();
    shared_ = other.shared_;
    owner_ = false;
  }
  return *this;
}

X11Window::X11Window(X11Window&& other) noexcept
    : shared_(std::move(other.shared_)), owner_(std::exchange(other.owner_, false)) {}

X11Window& X11Window::operator=(X11Window&& other) noexcept {
  if (this != &other) {
    if (owner_) tear_down();
    shared_ = std::move(other.shared_);
    owner_ = std::exchange(other.owner_, false);
  }
  return *this;
}

X11Window::~X11Window() {
  if (owner_) tear_down();
}

std::uint32_t X11Window::x_window() const { return shared_->x_window; }

void X11Window::tear_down() {
  owner_ = false;
  if (!shared_) return;
  X11WindowShared& shared = *shared_;
  xcb_connection_t* raw = shared.raw();
  std::optional<X11Window> parent;
  std::weak_ptr<zeph::BorrowCell<X11ClientState>> client;
  std::optional<zeph_scheduler::executor::ForegroundExecutor> executor;
  {
    auto state = shared.state.borrow_mut();
    if (state->parent) {
      X11WindowAccess::shared(*state->parent).state.borrow_mut()->children.erase(shared.x_window);
    }
    // The renderer (its resources and its surface) goes before the window
    // its surface was made for.
    state->renderer.reset();
    auto destroyed = check_request(raw, xcb_destroy_window_checked(raw, shared.x_window), "X11 DestroyWindow failure.");
    if (!destroyed) {
      foundation::log::error(kWindowLogTarget, destroyed.error().text());
      return;
    }
    free_window_resources(raw, state->sync_counter, state->colormap);
    state->sync_counter = 0;
    state->colormap = 0;
    x11_flush(raw);
    state->destroyed = true;
    client = state->client;
    executor = state->executor;
    parent = std::move(state->parent);
    state->parent.reset();
  }
  if (auto strong = client.lock()) {
    auto cell = strong->borrow_mut();
    if (auto found = cell->windows.find(shared.x_window); found != cell->windows.end()) found->second.destroyed = true;
  }
  if (!executor) return;
  X11Window copy(shared_, false);
  const std::uint32_t id = shared.x_window;
  executor->spawn([copy, client, id] { return close_task(copy, client, id); }).detach();
}

// ---- the client's link

void X11WindowEntryLink::request_frame(bool force) {
  X11Window window = window_;
  const bool redraw = window.take_needs_redraw();
  window.request_frame(false, force || redraw);
}

void X11WindowEntryLink::appearance_changed(zeph::platform::WindowAppearance appearance) {
  X11Window window = window_;
  window.set_appearance(appearance);
}

void X11WindowEntryLink::button_layout_changed(const zeph::platform::WindowButtonLayout&) {
  X11Window window = window_;
  window.notify_button_layout_changed();
}

bool X11WindowEntryLink::has_child_windows() const { return window_.has_children(); }

}  // namespace zeph_ce_linux::linux::x11
