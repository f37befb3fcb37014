// Copying a cached view's paint output of the shown frame into the frame
// under construction, list by list, between two marks.

#include <string>

#include "foundation/panic.hpp"
#include "zeph/platform.hpp"
#include "zeph/text_system/window_text_system.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph::window {

namespace {

void check_range(std::size_t start, std::size_t end, std::size_t length) {
  if (start > end) {
    foundation::fatal("slice index starts at " + std::to_string(start) + " but ends at " + std::to_string(end));
  }
  if (end > length) {
    foundation::fatal("range end index " + std::to_string(end) + " out of range for slice of length " +
                      std::to_string(length));
  }
}

template <class T>
void copy_range(const std::vector<T>& from, std::vector<T>& to, std::size_t start, std::size_t end) {
  check_range(start, end, from.size());
  to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(start), from.begin() + static_cast<std::ptrdiff_t>(end));
}

// Moves the entries, leaving the shown frame's slots empty: a range is
// reused at most once per frame.
template <class T>
void move_range(std::vector<T>& from, std::vector<T>& to, std::size_t start, std::size_t end) {
  check_range(start, end, from.size());
  for (std::size_t i = start; i < end; ++i) to.push_back(std::move(from[i]));
}

}  // namespace

void Window::reuse_paint(const PaintMark& start, const PaintMark& end) {
  FrameState& shown = *rendered_frame_;
  FrameState& next = *next_frame_;
  if (next.position_listeners.use_count() > 1) {
    next.position_listeners = std::make_shared<std::vector<PositionListener>>(*next.position_listeners);
  }
  copy_range(*shown.position_listeners, *next.position_listeners, start.position_listeners, end.position_listeners);
  copy_range(shown.cursor_requests, next.cursor_requests, start.cursor_requests, end.cursor_requests);
  move_range(shown.text_input_handlers, next.text_input_handlers, start.text_input_handlers, end.text_input_handlers);
  move_range(shown.mouse_listeners, next.mouse_listeners, start.mouse_listeners, end.mouse_listeners);
  check_range(start.accessed_element_states, end.accessed_element_states,
              element_states.rendered_frame().accessed.size());
  element_states.reuse_accessed_range(start.accessed_element_states, end.accessed_element_states);
  const auto& history = shown.tab_stops.insertion_history();
  check_range(start.tab_stops, end.tab_stops, history.size());
  next.tab_stops.replay(std::span(history).subspan(start.tab_stops, end.tab_stops - start.tab_stops));
  text_system->reuse_layouts(start.line_layouts, end.line_layouts);
  check_range(start.scene_operations, end.scene_operations, shown.scene.paint_operations().size());
  next.scene.replay(scene::IndexRange{start.scene_operations, end.scene_operations}, shown.scene);
}

void Window::reuse_prepaint(const PrepaintMark& start, const PrepaintMark& end) {
  FrameState& shown = *rendered_frame_;
  FrameState& next = *next_frame_;
  copy_range(shown.hit_regions, next.hit_regions, start.hit_regions, end.hit_regions);
  move_range(shown.tooltip_requests, next.tooltip_requests, start.tooltip_requests, end.tooltip_requests);
  check_range(start.accessed_element_states, end.accessed_element_states,
              element_states.rendered_frame().accessed.size());
  element_states.reuse_accessed_range(start.accessed_element_states, end.accessed_element_states);
  text_system->reuse_layouts(start.line_layouts, end.line_layouts);
  check_range(start.dispatch_nodes, end.dispatch_nodes, shown.dispatch_tree.len());
  const key_dispatch::CopiedNodes copied =
      next.dispatch_tree.copy_nodes_from({start.dispatch_nodes, end.dispatch_nodes}, shown.dispatch_tree, focused);
  if (copied.focused_found) next.focus = focused;
  // A deferred element's parent node was copied with the range; outside it
  // the node keeps its number, which the frames share below the view.
  auto remap = [&](DispatchNodeId node) {
    if (node >= copied.source_range.first && node < copied.source_range.second) {
      return copied.new_range.first + (node - copied.source_range.first);
    }
    return node;
  };
  check_range(start.deferred_elements, end.deferred_elements, shown.deferred_elements.size());
  next.deferred_elements.reserve(next.deferred_elements.size() + (end.deferred_elements - start.deferred_elements));
  for (std::size_t i = start.deferred_elements; i < end.deferred_elements; ++i) {
    const DeferredElement& earlier = shown.deferred_elements[i];
    DeferredElement copy{
        .element = std::nullopt,
        .text_style_stack = earlier.text_style_stack,
        .rendered_view = earlier.rendered_view,
        .priority = earlier.priority,
        .parent_node = remap(earlier.parent_node),
        .element_id_path = earlier.element_id_path,
        .absolute_offset = earlier.absolute_offset,
        .rem_size = earlier.rem_size,
        .content_mask = earlier.content_mask,
        .prepaint_start = earlier.prepaint_start,
        .prepaint_end = earlier.prepaint_end,
        .paint_start = earlier.paint_start,
        .paint_end = earlier.paint_end,
    };
    next.deferred_elements.push_back(std::move(copy));
  }
}

}  // namespace zeph::window
