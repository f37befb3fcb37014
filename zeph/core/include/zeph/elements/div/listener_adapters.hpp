#pragma once

// Listener adapters: what turns a program's listener of one input kind into
// a listener the window calls during dispatch. Each adapter filters by the
// pass it acts in, the pointer button it was given and where the pointer is
// relative to the element's hit region, and only then calls the program's
// listener with the event, the window and the application. A listener that
// reports an error (its view was released: "entity released") is as if it
// were absent: the error is dropped and dispatch goes on.
//
// These are templates over the program's listener, so each listener gets
// its own adapter with no call through a second indirection.

#include <optional>
#include <type_traits>
#include <utility>

#include "zeph/app.hpp"
#include "zeph/interactive.hpp"
#include "zeph/key_dispatch.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph/window/hit_test.hpp"

namespace zeph::elements::div {

using window::HitRegion;

enum class PointerAdapterKind : std::uint8_t {
  ButtonPress,     // bubble, the recorded button, hovered
  ButtonRelease,   // bubble, the recorded button, hovered
  ReleaseOutside,  // capture, the recorded button, not hovered
  PressOutside,    // capture, no prompt open and the pointer outside the bounds
  PressCapture,    // capture, hovered
  PointerMove,     // bubble, hovered
  Scroll,          // bubble, hit (hover count and keyboard input aside)
};

enum class KeyAdapterKind : std::uint8_t {
  KeyPress,            // key presses, bubble
  KeyPressCapture,     // key presses, capture
  KeyReleaseCapture,   // key releases, capture
};

namespace adapter_detail {

// Calls the program's listener; an error it returns is dropped unlogged.
template <class L, class E>
void call_listener(L& listener, const E& event, window::Window& window, app::App& app) {
  if constexpr (std::is_void_v<std::invoke_result_t<L&, const E&, window::Window&, app::App&>>) {
    listener(event, window, app);
  } else {
    (void)listener(event, window, app);
  }
}

template <PointerAdapterKind K>
using PointerEventOf = std::conditional_t<
    K == PointerAdapterKind::ButtonRelease || K == PointerAdapterKind::ReleaseOutside,
    interactive::ButtonReleaseEvent,
    std::conditional_t<K == PointerAdapterKind::PointerMove, interactive::PointerMoveEvent,
                       std::conditional_t<K == PointerAdapterKind::Scroll, interactive::WheelEvent,
                                          interactive::ButtonPressEvent>>>;

template <PointerAdapterKind K>
constexpr app::DispatchPhase pass_of() {
  return K == PointerAdapterKind::ReleaseOutside || K == PointerAdapterKind::PressOutside ||
                 K == PointerAdapterKind::PressCapture
             ? app::DispatchPhase::Capture
             : app::DispatchPhase::Bubble;
}

template <PointerAdapterKind K>
constexpr bool checks_button() {
  return K == PointerAdapterKind::ButtonPress || K == PointerAdapterKind::ButtonRelease ||
         K == PointerAdapterKind::ReleaseOutside;
}

// The filter steps of a pointer adapter, in order; false ends the adapter.
template <PointerAdapterKind K>
bool passes(const PointerEventOf<K>& event, app::DispatchPhase phase, const HitRegion& region,
            std::optional<interactive::PointerButton> button, const window::Window& window) {
  if (phase != pass_of<K>()) return false;
  if constexpr (checks_button<K>()) {
    if (!button || !(event.button == *button)) return false;
  }
  if constexpr (K == PointerAdapterKind::ReleaseOutside) {
    return !region.is_hovered(window);
  } else if constexpr (K == PointerAdapterKind::PressOutside) {
    return !window.prompt && !window::bounds_contain(region.bounds, window.mouse_position);
  } else if constexpr (K == PointerAdapterKind::Scroll) {
    return region.is_hit(window);
  } else {
    return region.is_hovered(window);
  }
}

}  // namespace adapter_detail

// A window-level pointer listener for `listener(const Event&, Window&,
// App&)`, where the event is the kind's: a button press, a button release,
// a pointer move or a wheel event. Other events never reach it. `button` is
// the recorded button of the button kinds.
template <PointerAdapterKind K, class L>
window::MouseListener pointer_adapter(HitRegion region, std::optional<interactive::PointerButton> button, L listener) {
  using Event = adapter_detail::PointerEventOf<K>;
  return window::MouseListener(
      [region = std::move(region), button, listener = std::move(listener)](
          interactive::InputPayload payload, app::DispatchPhase phase, window::Window& window, app::App& app) mutable {
        const Event* event = payload.as<Event>();
        if (!event || !adapter_detail::passes<K>(*event, phase, region, button, window)) return;
        adapter_detail::call_listener(listener, *event, window, app);
      });
}

template <class L>
window::MouseListener on_button_press(interactive::PointerButton button, HitRegion region, L listener) {
  return pointer_adapter<PointerAdapterKind::ButtonPress>(std::move(region), button, std::move(listener));
}
template <class L>
window::MouseListener on_button_release(interactive::PointerButton button, HitRegion region, L listener) {
  return pointer_adapter<PointerAdapterKind::ButtonRelease>(std::move(region), button, std::move(listener));
}
template <class L>
window::MouseListener on_release_outside(interactive::PointerButton button, HitRegion region, L listener) {
  return pointer_adapter<PointerAdapterKind::ReleaseOutside>(std::move(region), button, std::move(listener));
}
template <class L>
window::MouseListener on_press_outside(HitRegion region, L listener) {
  return pointer_adapter<PointerAdapterKind::PressOutside>(std::move(region), std::nullopt, std::move(listener));
}
template <class L>
window::MouseListener on_press_capture(HitRegion region, L listener) {
  return pointer_adapter<PointerAdapterKind::PressCapture>(std::move(region), std::nullopt, std::move(listener));
}
template <class L>
window::MouseListener on_pointer_move(HitRegion region, L listener) {
  return pointer_adapter<PointerAdapterKind::PointerMove>(std::move(region), std::nullopt, std::move(listener));
}
template <class L>
window::MouseListener on_scroll(HitRegion region, L listener) {
  return pointer_adapter<PointerAdapterKind::Scroll>(std::move(region), std::nullopt, std::move(listener));
}

// A key listener of the dispatch tree for `listener(const Event&, Window&,
// App&)`: a key press in the bubble or the capture pass, or a key release
// in the capture pass.
template <KeyAdapterKind K, class L>
key_dispatch::KeyListener key_adapter(L listener) {
  using Event = std::conditional_t<K == KeyAdapterKind::KeyReleaseCapture, interactive::KeyReleaseEvent,
                                   interactive::KeyPressEvent>;
  constexpr app::DispatchPhase pass = K == KeyAdapterKind::KeyPress ? app::DispatchPhase::Bubble
                                                                    : app::DispatchPhase::Capture;
  // The tree shares its listeners, so the program's listener is called
  // through a shared record.
  auto shared = std::make_shared<L>(std::move(listener));
  return std::make_shared<const std::function<void(interactive::InputPayload, app::DispatchPhase, window::Window&,
                                                   app::App&)>>(
      [shared](interactive::InputPayload payload, app::DispatchPhase phase, window::Window& window, app::App& app) {
        const Event* event = payload.as<Event>();
        if (!event || phase != pass) return;
        adapter_detail::call_listener(*shared, *event, window, app);
      });
}

// A modifier listener of the dispatch tree; it acts on every call.
template <class L>
key_dispatch::ModifiersChangedListener modifier_change_adapter(L listener) {
  auto shared = std::make_shared<L>(std::move(listener));
  return std::make_shared<const std::function<void(const interactive::ModifierChangeEvent&, window::Window&, app::App&)>>(
      [shared](const interactive::ModifierChangeEvent& event, window::Window& window, app::App& app) {
        adapter_detail::call_listener(*shared, event, window, app);
      });
}

}  // namespace zeph::elements::div
