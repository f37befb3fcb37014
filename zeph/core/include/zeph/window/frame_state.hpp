#pragma once

// The record of one frame. A window keeps two: the shown frame, which the
// screen shows and input reads, and the frame under construction, which the
// draw fills. The draw swaps them and empties the old one with its storage
// kept. Per-element state, the accessed keys and the entity-reader map of a
// frame live in the window's `ElementStateStore`, which keeps its own pair
// and is swapped by the same draw.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "zeph/geometry.hpp"
#include "zeph/interactive.hpp"
#include "zeph/key_dispatch.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph/shared_string.hpp"
#include "zeph/tab_stop.hpp"
#include "zeph/unique_function.hpp"
#include "zeph/element.hpp"
#include "zeph/window.hpp"
#include "zeph/window/hit_test.hpp"

namespace zeph::platform {
class TextInputHandler;
}  // namespace zeph::platform

namespace zeph::window {

// A hit region standing for one of the window's own controls.
struct WindowControlRegion {
  HitRegion region;
  std::uint64_t control = 0;
};

// A listener of pointer input, dropped with its frame: called with the
// payload, the pass, the window and the application.
using MouseListener = UniqueFunction<void(interactive::InputPayload, app::DispatchPhase, Window&, app::App&)>;
using ListenerPhase = app::DispatchPhase;

// Where the pointer is, for position listeners: inside the window or not,
// the position, and the caller's flag (1 after a draw, 0 for a pointer move).
struct PointerPositionRecord {
  bool pointer_inside = false;
  geometry::Point<float> position;
  std::uint8_t flag = 0;
};
using PositionListener = std::shared_ptr<const std::function<void(const PointerPositionRecord&, Window&, app::App&)>>;
using PositionListeners = std::shared_ptr<std::vector<PositionListener>>;

// A pointer shape asked for while a frame paints: over one hit region, or
// (without one) wherever the pointer is.
struct CursorRequest {
  std::optional<HitRegionId> hit_region;
  platform::CursorStyle shape = platform::CursorStyle::Arrow;
  // When set, asked with the pointer position instead of taking `shape`;
  // none yields nothing.
  std::function<std::optional<platform::CursorStyle>(geometry::Point<float>)> shape_at;

  [[nodiscard]] std::optional<platform::CursorStyle> yield(geometry::Point<float> pointer) const {
    return shape_at ? shape_at(pointer) : std::optional(shape);
  }
};

// The positions of the frame's prepaint lists at one moment, so that a
// later frame can copy what lay between two of them.
struct PrepaintMark {
  std::size_t hit_regions = 0;
  std::size_t tooltip_requests = 0;
  std::size_t deferred_elements = 0;
  std::size_t dispatch_nodes = 0;
  std::size_t accessed_element_states = 0;
  std::array<std::size_t, 3> line_layouts{};
  friend bool operator==(const PrepaintMark&, const PrepaintMark&) = default;
};

// The same for the paint lists.
struct PaintMark {
  std::size_t scene_operations = 0;
  std::size_t mouse_listeners = 0;
  std::size_t position_listeners = 0;
  std::size_t text_input_handlers = 0;
  std::size_t cursor_requests = 0;
  std::size_t accessed_element_states = 0;
  std::size_t tab_stops = 0;
  std::array<std::size_t, 3> line_layouts{};
  friend bool operator==(const PaintMark&, const PaintMark&) = default;
};

struct PaintRange {
  PaintMark start;
  PaintMark end;
};

// An element whose drawing waits until the root element was drawn, with
// the drawing context it was registered in.
struct DeferredElement {
  std::optional<element::AnyElement> element;  // none: its view reused the earlier frame's output
  std::vector<style::TextStyleRefinement> text_style_stack;
  std::optional<app::entity_map::EntityId> rendered_view;
  std::uint32_t priority = 0;
  DispatchNodeId parent_node = 0;
  SmallVec<ElementId, 32> element_id_path;
  geometry::Point<float> absolute_offset;
  float rem_size = 16.0f;
  std::optional<scene::ContentMask> content_mask;
  PrepaintMark prepaint_start;
  PrepaintMark prepaint_end;
  PaintMark paint_start;
  PaintMark paint_end;
};

// A tooltip an element asked for. The check decides, once the tooltip's
// bounds are known, whether it is still wanted.
struct TooltipRequest {
  view::AnyWeakView view;
  geometry::Point<float> pointer_position;
  std::shared_ptr<const std::function<bool(Window&, const geometry::Bounds<float>&, app::App&)>> check;
  std::uint64_t id = 0;
};

struct FrameState {
  explicit FrameState(keymap::SharedKeymap keymap);
  FrameState(const FrameState&) = delete;
  FrameState& operator=(const FrameState&) = delete;
  ~FrameState();

  std::vector<std::optional<MouseListener>> mouse_listeners;
  PositionListeners position_listeners = std::make_shared<std::vector<PositionListener>>();
  key_dispatch::DispatchTree dispatch_tree;
  scene::Scene scene;
  std::vector<HitRegion> hit_regions;
  std::vector<WindowControlRegion> window_control_regions;
  std::vector<DeferredElement> deferred_elements;
  std::vector<std::unique_ptr<platform::TextInputHandler>> text_input_handlers;  // null: taken
  std::vector<std::optional<TooltipRequest>> tooltip_requests;
  std::vector<std::shared_ptr<const CursorRequest>> cursor_requests;
  tab_stop::TabStopMap tab_stops;
  std::optional<FocusId> focus;
  bool window_active = false;

  // Empties every list with its storage kept; a position-listener list still
  // shared with someone is replaced rather than emptied under them.
  void reset();
  // The focus ids from the root to the frame's focused element; empty
  // without a focus or when the focused element is not in the frame.
  key_dispatch::FocusChain focus_path() const;
};

// A tooltip's position on one axis from the pointer position, the tooltip's
// size and the viewport's extent: just after the pointer when it fits, else
// just before it, else against the far edge (the near edge when it is
// larger than the viewport).
float place_tooltip_axis(float pointer, float size, float viewport);

}  // namespace zeph::window
