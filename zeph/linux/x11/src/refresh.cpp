// Each window's refresh timer: started when the window is first shown,
// paused while it is unmapped or fully covered, resumed when it is visible
// again. A tick asks the window for a frame and drains the connection.

#include <xcb/randr.h>

#include <vector>

#include "client_state.hpp"
#include "foundation/log.hpp"
#include "foundation/panic.hpp"
#include "xcb_util.hpp"

namespace zeph_ce_linux::linux::x11 {

namespace {

// The refresh interval of the monitor the window is on, from the first CRTC
// whose mode the server lists; none when the screen resources are missing.
std::optional<std::chrono::nanoseconds> window_refresh_interval(xcb_connection_t* connection, xcb_window_t window) {
  auto resources = take_reply(connection, "X11 RRGetScreenResourcesCurrent failed.", [&](xcb_generic_error_t** error) {
    return xcb_randr_get_screen_resources_current_reply(
        connection, xcb_randr_get_screen_resources_current(connection, window), error);
  });
  if (!resources) {
    foundation::log::error(kClientLogTarget, resources.error().context("Failed to get screen resources").text());
    return std::nullopt;
  }
  const auto* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources->get());
  const int crtc_count = xcb_randr_get_screen_resources_current_crtcs_length(resources->get());
  const auto* modes = xcb_randr_get_screen_resources_current_modes(resources->get());
  const int mode_count = xcb_randr_get_screen_resources_current_modes_length(resources->get());
  // Every CRTC query goes out before the first reply is read.
  std::vector<xcb_randr_get_crtc_info_cookie_t> cookies;
  for (int i = 0; i < crtc_count; ++i) cookies.push_back(xcb_randr_get_crtc_info(connection, crtcs[i], 0));
  std::vector<std::optional<std::uint32_t>> crtc_modes;
  for (auto cookie : cookies) {
    xcb_generic_error_t* error = nullptr;
    XOwned<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(connection, cookie, &error));
    std::free(error);
    crtc_modes.push_back(crtc ? std::optional<std::uint32_t>(crtc->mode) : std::nullopt);
  }
  std::vector<ModeTiming> timings;
  for (int m = 0; m < mode_count; ++m) {
    timings.push_back({modes[m].id, modes[m].dot_clock, modes[m].htotal, modes[m].vtotal});
  }
  return refresh_interval_of(crtc_modes, timings);
}

}  // namespace

struct RefreshTimers {
  static event_loop::TimerToken start(X11Client client, X11ClientState& state, std::uint32_t window,
                                      std::chrono::nanoseconds interval) {
    std::weak_ptr<zeph::BorrowCell<X11ClientState>> weak = ClientAccess::weak(client);
    auto token = std::make_shared<event_loop::TimerToken>();
    *token = state.loop_handle.insert_timer(
        std::chrono::steady_clock::now(),
        [weak, window, interval, token](std::chrono::steady_clock::time_point deadline) {
          auto strong = weak.lock();
          if (!strong) return event_loop::TimeoutAction::drop();
          X11Client ticking = ClientAccess::make(std::move(strong));
          if (!tick(ticking, window, *token)) return event_loop::TimeoutAction::drop();
          return event_loop::TimeoutAction::to_instant(
              next_refresh_deadline(deadline, interval, std::chrono::steady_clock::now()));
        });
    return *token;
  }

  // Asks the window for a frame; false when the timer is no longer the
  // window's running one (the window went, or paused meanwhile).
  static bool tick(X11Client& client, std::uint32_t window, event_loop::TimerToken token) {
    std::shared_ptr<X11WindowLink> link;
    bool force = false;
    bool current = false;
    client.with_state([&](X11ClientState& state) {
      auto found = state.windows.find(window);
      if (found == state.windows.end()) return;
      current = running_token_is(found->second, token);
      if (!current) return;
      force = std::exchange(found->second.needs_redraw, false);
      link = found->second.window;
    });
    if (!current) return false;
    if (link) link->request_frame(force);
    if (auto drained = client.drain_events(); !drained) log_error(drained.error().context("X11 event handler failed"));
    bool still = false;
    client.with_state([&](X11ClientState& state) {
      auto found = state.windows.find(window);
      still = found != state.windows.end() && running_token_is(found->second, token);
    });
    return still;
  }

  static bool running_token_is(const WindowEntry& entry, event_loop::TimerToken token) {
    const auto* running = std::get_if<RefreshRunning>(&entry.refresh);
    return running != nullptr && running->token.id == token.id;
  }
};

void X11Client::update_refresh_timer(std::uint32_t window) {
  with_state([&](X11ClientState& state) {
    auto found = state.windows.find(window);
    if (found == state.windows.end()) return;
    WindowEntry& entry = found->second;
    if (!entry.mapped || entry.fully_obscured) {
      if (auto* running = std::get_if<RefreshRunning>(&entry.refresh)) {
        state.loop_handle.remove_timer(running->token);
        entry.refresh = RefreshPaused{running->interval};
      }
      return;
    }
    std::chrono::nanoseconds interval{};
    if (std::holds_alternative<RefreshRunning>(entry.refresh)) return;
    if (const auto* paused = std::get_if<RefreshPaused>(&entry.refresh)) {
      interval = paused->interval;
    } else {
      auto computed = window_refresh_interval(state.raw(), window);
      if (!computed) return;
      interval = *computed;
    }
    if (!state.loop_handle.alive()) foundation::fatal("Failed to initialize window refresh timer");
    const auto token = RefreshTimers::start(*this, state, window, interval);
    entry.refresh = RefreshRunning{token, interval};
  });
}

}  // namespace zeph_ce_linux::linux::x11
