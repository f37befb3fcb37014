#pragma once

// The input events a window receives: one tagged union of fourteen kinds in
// a fixed order, and the payload records listeners see. Listeners get a
// payload with its type identity, never the union, and recognise it by
// that identity.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "zeph/geometry.hpp"
#include "zeph/platform/keystroke.hpp"
#include "zeph/platform/values.hpp"
#include "zeph_scheduler/type_identity.hpp"

namespace zeph::interactive {

using Point = geometry::Point<float>;
using platform::ExternalPaths;
using platform::Keystroke;
using platform::Modifiers;

enum class NavigationDirection : std::uint8_t { Back, Forward };

// A pointer button; the direction is part of a navigation button's value.
struct PointerButton {
  enum class Kind : std::uint8_t { Left, Right, Middle, Navigate };
  Kind kind = Kind::Left;
  NavigationDirection direction = NavigationDirection::Back;

  static constexpr PointerButton left() { return {Kind::Left, NavigationDirection::Back}; }
  static constexpr PointerButton right() { return {Kind::Right, NavigationDirection::Back}; }
  static constexpr PointerButton middle() { return {Kind::Middle, NavigationDirection::Back}; }
  static constexpr PointerButton back() { return {Kind::Navigate, NavigationDirection::Back}; }
  static constexpr PointerButton forward() { return {Kind::Navigate, NavigationDirection::Forward}; }
  // The direction counts for navigation buttons only.
  friend constexpr bool operator==(PointerButton a, PointerButton b) {
    return a.kind == b.kind && (a.kind != Kind::Navigate || a.direction == b.direction);
  }
};
using MouseButton = PointerButton;

struct KeyPressEvent {
  Keystroke keystroke;
  bool held = false;  // auto-repeat
  // Text input goes before bindings for this keystroke (set on replay).
  bool text_input_first = false;
};
struct KeyReleaseEvent {
  Keystroke keystroke;
};
struct ModifierChangeEvent {
  Modifiers modifiers;
  bool caps_lock = false;
};
struct ButtonPressEvent {
  Point position;
  std::uint64_t click_count = 1;
  PointerButton button;
  Modifiers modifiers;
  // Passed through unread.
  bool first_focus = false;
};
struct ButtonReleaseEvent {
  Point position;
  std::uint64_t click_count = 1;
  PointerButton button;
  Modifiers modifiers;
};
// Not read by the window.
struct PressureEvent {
  Point position;
  float pressure = 0;
  std::uint8_t stage = 0;
  Modifiers modifiers;
};
struct PointerMoveEvent {
  Point position;
  std::optional<PointerButton> pressed_button;
  Modifiers modifiers;
};
struct PointerExitEvent {
  Point position;
  std::optional<PointerButton> pressed_button;
  Modifiers modifiers;
};
// Lines or pixels.
struct ScrollDelta {
  enum class Kind : std::uint32_t { Pixels = 0, Lines = 1 };
  Kind kind = Kind::Pixels;
  float x = 0;
  float y = 0;
  friend bool operator==(const ScrollDelta&, const ScrollDelta&) = default;
};
struct WheelEvent {
  ScrollDelta delta;
  Point position;
  Modifiers modifiers;
  // 0 started, 1 moved, 2 ended; the window does not read it.
  std::uint8_t touch_phase = 1;
};
struct PinchEvent {
  Point position;
  float scale_change = 0;  // since the previous event of the gesture
  std::uint8_t phase = 0;  // 0 begin, 1 update, 2 end
  Modifiers modifiers;
};
struct TouchHoldEvent {
  Point start_position;
  Point position;
  std::uint8_t phase = 0;  // 0 begin
};
struct TouchPressEvent {
  Point start_position;
  Point position;
  std::uint8_t phase = 0;  // 0 begin
};

// A drag of files from another program over the window.
struct FileDragEvent {
  struct Enter {
    Point position;
    ExternalPaths paths;
  };
  struct Over {
    Point position;
  };
  struct Drop {
    Point position;
  };
  struct Leave {};
  struct End {};
  std::variant<Enter, Over, Drop, Leave, End> step;
};

// A raw touch for the gesture recognizer.
struct TouchInputEvent {
  enum class Phase : std::uint8_t { Started, Moved, Ended, Cancelled };
  std::uint64_t touch = 0;
  Point position;
  std::optional<Point> second_position;
  Phase phase = Phase::Started;
};

// Every input event of a window, in the order of its kinds.
struct WindowInput {
  using Kind = std::variant<KeyPressEvent, KeyReleaseEvent, ModifierChangeEvent, ButtonPressEvent,
                            ButtonReleaseEvent, PressureEvent, PointerMoveEvent, PointerExitEvent, WheelEvent,
                            PinchEvent, TouchHoldEvent, TouchPressEvent, FileDragEvent, TouchInputEvent>;
  Kind event;

  template <class E>
    requires std::is_constructible_v<Kind, E&&>
  WindowInput(E&& e) : event(std::forward<E>(e)) {}  // NOLINT: every payload is an input
  std::size_t kind_index() const { return event.index(); }
};

// A payload as listeners receive it: its address and its type identity.
struct InputPayload {
  const void* payload = nullptr;
  TypeIdentity type;

  template <class E>
  static InputPayload of(const E& event) {
    return {&event, type_identity<E>()};
  }
  // The payload when it is an E, else null.
  template <class E>
  const E* as() const {
    return type == type_identity<E>() ? static_cast<const E*>(payload) : nullptr;
  }
  template <class E>
  bool is() const {
    return type == type_identity<E>();
  }
};

}  // namespace zeph::interactive
