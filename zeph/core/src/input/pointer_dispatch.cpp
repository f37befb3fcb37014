// The window's input entry and its pointer road: the input modality, file
// drags turned into pointer events, drags leaving the window, the hover hit
// test, the pointer shape, the capture and bubble passes over the shown
// frame's pointer listeners, and the input-rate meter.

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "foundation/panic.hpp"
#include "zeph/app.hpp"
#include "zeph/elements/containers.hpp"
#include "zeph/interactive.hpp"
#include "zeph/platform.hpp"
#include "zeph/total_order.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph::window {

namespace {

using namespace interactive;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// A coordinate with its sign bit set (-0 included) is outside, and so is
// one at or past the extent.
bool inside_extent(float coordinate, float extent) {
  return !std::signbit(coordinate) && total_less(coordinate, extent);
}

bool inside_viewport(geometry::Point<float> point, geometry::Size<float> viewport) {
  return inside_extent(point.x, viewport.width) && inside_extent(point.y, viewport.height);
}

std::optional<InputModality> modality_of(const WindowInput& input) {
  return std::visit(Overloaded{[](const KeyPressEvent&) { return std::optional(InputModality::Keyboard); },
                               [](const ButtonPressEvent&) { return std::optional(InputModality::Pointer); },
                               [](const PointerMoveEvent&) { return std::optional(InputModality::Pointer); },
                               [](const TouchInputEvent&) { return std::optional(InputModality::Touch); },
                               [](const auto&) { return std::optional<InputModality>(); }},
                    input.event);
}

// The view of a dragged file list: its entity and a render function that
// draws nothing of its own.
view::AnyView dragged_paths_view(ExternalPaths paths, app::App& app) {
  auto entity = app.new_entity<ExternalPaths>([&](auto&) { return std::move(paths); });
  return view::AnyView{app::entity_map::AnyEntity(entity),
                       [](Window&, app::App&) { return element::AnyElement::make(element::Empty{}); }};
}

}  // namespace

void InputRateMeter::record_input(Clock::time_point now) {
  inputs.push_back(now);
  // A time after now (the clock is monotonic, but a caller may pass its
  // own) counts as no age at all.
  std::erase_if(inputs, [&](Clock::time_point at) { return at < now && now - at > window_length; });
  const auto minimum = static_cast<std::size_t>(std::uint64_t{rate} * static_cast<std::uint64_t>(window_length.count()) / 1000);
  if (inputs.size() < minimum) return;
  if (now > Clock::time_point::max() - std::chrono::duration_cast<Clock::duration>(sustain)) {
    foundation::fatal("overflow when adding duration to instant");
  }
  sustain_until = now + std::chrono::duration_cast<Clock::duration>(sustain);
}

DispatchOutcome Window::dispatch_input(WindowInput input, app::App& app) {
  const std::uint64_t changes_before = invalidator->borrow()->change_counter;

  if (const std::optional<InputModality> modality = modality_of(input); modality && *modality != input_modality) {
    input_modality = *modality;
    schedule_redraw();
  }
  app.set_event_propagating(true);
  prevented_default = false;

  // The pointer move the pointer road saw, converted ones included.
  std::optional<PointerMoveEvent> moved;
  const auto pointer_road = [&]<class E>(const E& event) {
    if constexpr (std::is_same_v<E, PointerMoveEvent>) moved = event;
    dispatch_pointer_event(InputPayload::of(event), app);
  };
  const auto move_and_store = [&](geometry::Point<float> position, auto&& event) {
    mouse_position = position;
    pointer_road(event);
  };

  std::visit(
      Overloaded{
          [&](const KeyPressEvent& event) { dispatch_key_event(InputPayload::of(event), app); },
          [&](const KeyReleaseEvent& event) { dispatch_key_event(InputPayload::of(event), app); },
          [&](const ModifierChangeEvent& event) {
            modifiers = event.modifiers;
            caps_lock = event.caps_lock;
            dispatch_key_event(InputPayload::of(event), app);
          },
          [&]<class E>(const E& event)
            requires(std::is_same_v<E, ButtonPressEvent> || std::is_same_v<E, ButtonReleaseEvent> ||
                     std::is_same_v<E, PointerMoveEvent> || std::is_same_v<E, WheelEvent> ||
                     std::is_same_v<E, PinchEvent>)
          {
            modifiers = event.modifiers;
            move_and_store(event.position, event);
          },
          [&](const PointerExitEvent& event) {
            modifiers = event.modifiers;
            pointer_road(event);
          },
          [&](const TouchHoldEvent& event) {
            move_and_store(event.phase == 0 ? event.start_position : event.position, event);
          },
          [&](const TouchPressEvent& event) { move_and_store(event.start_position, event); },
          [&](const PressureEvent& event) { pointer_road(event); },
          [&](const FileDragEvent& event) { dispatch_file_drag(event, moved, app); },
          // Touches go to the gesture recognizer, which comes with touch
          // gestures; until then a raw touch changes the modality only.
          [&](const TouchInputEvent&) {},
      },
      input.event);

  if (moved && moved->pressed_button == PointerButton::left() && !inside_viewport(moved->position, viewport_size)) {
    drag_out(app);
  }
  if (invalidator->borrow()->change_counter > changes_before) {
    input_rate_meter->borrow_mut()->record_input(InputRateMeter::Clock::now());
  }
  return DispatchOutcome{app.event_propagating(), prevented_default};
}

void Window::dispatch_file_drag(const FileDragEvent& drag, std::optional<PointerMoveEvent>& moved, app::App& app) {
  // Converted events carry no modifiers and leave the stored ones alone.
  const auto as_move = [&](geometry::Point<float> position) {
    mouse_position = position;
    moved = PointerMoveEvent{position, PointerButton::left(), {}};
    dispatch_pointer_event(InputPayload::of(*moved), app);
  };
  std::visit(Overloaded{
                 [&](const FileDragEvent::Enter& enter) {
                   mouse_position = enter.position;
                   if (!app.restore_parked_drag(handle_id) && !app.active_drag()) {
                     app::ActiveDrag made;
                     made.value = std::make_shared<ExternalPaths>(enter.paths);
                     made.view = dragged_paths_view(enter.paths, app);
                     made.cursor_offset = enter.position;
                     app.active_drag() = std::move(made);
                   }
                   as_move(enter.position);
                 },
                 [&](const FileDragEvent::Over& over) { as_move(over.position); },
                 [&](const FileDragEvent::Drop& drop) {
                   app.platform()->activate(true);
                   mouse_position = drop.position;
                   // The pointer road ends the drag once the drop listeners ran.
                   const ButtonReleaseEvent release{drop.position, 1, PointerButton::left(), {}};
                   dispatch_pointer_event(InputPayload::of(release), app);
                 },
                 [&](const FileDragEvent::Leave&) {
                   if (!app.park_drag_if_armed(handle_id)) {
                     auto dropped = std::exchange(app.active_drag(), std::nullopt);
                   }
                   schedule_redraw();
                   dispatch_pointer_event(InputPayload::of(drag), app);
                 },
                 [&](const FileDragEvent::End&) {
                   app.end_drag_session(handle_id);
                   schedule_redraw();
                   dispatch_pointer_event(InputPayload::of(drag), app);
                 },
             },
             drag.step);
}

void Window::drag_out(app::App& app) {
  if (!platform_window || !platform_window->can_start_external_drag() || !app.active_drag()) return;
  // Asked once: the slot is empty afterwards, whatever the answer.
  std::optional<app::ExternalDragPayloadProvider> provider = std::exchange(app.active_drag()->external_payload, std::nullopt);
  if (!provider) return;
  std::optional<app::ExternalDragPayload> payload = (*provider)(*this, app);
  if (!payload) return;
  if (!platform_window->start_external_drag(std::move(payload->paths))) return;
  if (app.park_drag(handle_id)) schedule_redraw();
}

void Window::dispatch_pointer_event(InputPayload payload, app::App& app) {
  if (payload.is<PointerExitEvent>()) {
    pointer_inside = false;
  } else if (payload.is<PointerMoveEvent>() || payload.is<ButtonPressEvent>() || payload.is<ButtonReleaseEvent>()) {
    pointer_inside = inside_viewport(mouse_position, viewport_size);
  }

  HoverHitTest hits = hit_test(rendered_frame().hit_regions, mouse_position);
  if (!(hits == mouse_hit_test)) mouse_hit_test = std::move(hits);
  apply_cursor_style(app);

  {
    // The list leaves the frame while its listeners run; what they add to
    // the frame meanwhile is dropped. A draw during dispatch replaces the
    // shown frame: the taken list then goes with the frame it came from.
    struct PutBack {
      Window& window;
      FrameState* frame;
      std::vector<std::optional<MouseListener>> listeners;
      ~PutBack() {
        if (&window.rendered_frame() == frame) frame->mouse_listeners = std::move(listeners);
      }
    } taken{*this, &rendered_frame(), std::exchange(rendered_frame().mouse_listeners, {})};

    auto& listeners = taken.listeners;
    const auto call = [&](std::optional<MouseListener>& slot, app::DispatchPhase phase) {
      if (!slot) foundation::fatal("called `Option::unwrap()` on a `None` value");
      (*slot)(payload, phase, *this, app);
      return app.event_propagating();
    };
    // Propagation is looked at after each call, never before the first.
    for (auto& slot : listeners) {
      if (!call(slot, app::DispatchPhase::Capture)) break;
    }
    if (!listeners.empty() && app.event_propagating()) {
      for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) {
        if (!call(*it, app::DispatchPhase::Bubble)) break;
      }
    }
  }

  if (app.active_drag()) {
    if (payload.is<PointerMoveEvent>()) {
      schedule_redraw();
    } else if (payload.is<ButtonReleaseEvent>()) {
      auto ended = std::exchange(app.active_drag(), std::nullopt);
      schedule_redraw();
    }
  }
  if (payload.is<ButtonReleaseEvent>()) captured_hit_region.reset();
  if (payload.is<PointerMoveEvent>() || payload.is<PointerExitEvent>() || payload.is<ButtonReleaseEvent>()) {
    notify_position_listeners(0, app);
  }
}

void Window::apply_cursor_style(app::App& app) {
  if (!*pointer_present->borrow()) return;
  const auto& requests = rendered_frame().cursor_requests;
  std::optional<platform::CursorStyle> shape;
  for (auto it = requests.rbegin(); it != requests.rend() && !shape; ++it) {
    if (!(*it)->hit_region) shape = (*it)->yield(mouse_position);
  }
  if (!shape && pointer_inside) {
    for (auto it = requests.rbegin(); it != requests.rend() && !shape; ++it) {
      const std::optional<HitRegionId> region = (*it)->hit_region;
      if (!region) continue;
      if (mouse_hit_test.is_hovered(*region) || captured_hit_region == region) shape = (*it)->yield(mouse_position);
    }
  }
  app.platform()->set_cursor_style(shape.value_or(platform::CursorStyle::Arrow));
}

void Window::set_cursor_style(platform::CursorStyle style, std::optional<HitRegionId> region) {
  next_frame().cursor_requests.push_back(std::make_shared<const CursorRequest>(CursorRequest{region, style, {}}));
}

void Window::add_pointer_watcher(std::function<void(const PointerPositionRecord&, Window&, app::App&)> watcher) {
  FrameState& frame = next_frame();
  // A list still shared with a position notification in progress is copied
  // rather than changed under it.
  if (frame.position_listeners.use_count() > 1) {
    frame.position_listeners = std::make_shared<std::vector<PositionListener>>(*frame.position_listeners);
  }
  frame.position_listeners->push_back(
      std::make_shared<const std::function<void(const PointerPositionRecord&, Window&, app::App&)>>(std::move(watcher)));
}

}  // namespace zeph::window
