// The draw: one frame built from the root view, the deferred elements and
// one overlay, then the frame swap, the focus events and the position
// listeners. Everything here runs on the main thread.

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "foundation/log.hpp"
#include "foundation/panic.hpp"
#include "zeph/app.hpp"
#include "zeph/element.hpp"
#include "zeph/elements/deferred.hpp"
#include "zeph/layout/layout_engine.hpp"
#include "zeph/platform.hpp"
#include "zeph/text_system/window_text_system.hpp"
#include "zeph/view/view_element.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph::window {

namespace {

using element::AnyElement;
using layout::engine::AvailableSpace;
using element::AvailableSize;

[[noreturn]] void unwrap_none() { foundation::fatal("called `Option::unwrap()` on a `None` value"); }

void assert_id_stack_empty(const Window& window) {
  const std::size_t length = window.draw_context.element_id_stack.size();
  if (length != 0) {
    foundation::fatal("assertion `left == right` failed\n  left: " + std::to_string(length) + "\n right: 0");
  }
}

// Undoes what a draw that unwinds leaves half done, so that the next frame
// request draws normally: the phase goes back to idle, the frame under
// construction is emptied (the element states it took are handed back), the
// draw stacks and the layout are cleared, and the window stays dirty, since
// no picture came of this draw.
class UnwindGuard {
 public:
  explicit UnwindGuard(Window& window) : window_(window), uncaught_(std::uncaught_exceptions()) {}
  UnwindGuard(const UnwindGuard&) = delete;
  UnwindGuard& operator=(const UnwindGuard&) = delete;
  ~UnwindGuard() {
    if (std::uncaught_exceptions() <= uncaught_) return;
    window_.invalidator->borrow_mut()->draw_phase = DrawPhase::None;
    window_.invalidator->borrow_mut()->dirty = true;
    window_.next_frame().reset();
    window_.element_states.abandon_frame();
    DrawContext& context = window_.draw_context;
    context.element_id_stack.clear();
    context.element_offset_stack.clear();
    context.rem_size_stack.clear();
    context.text_style_stack.clear();
    context.content_mask_stack.clear();
    context.rendered_view_stack.clear();
    context.fragments = nullptr;
    if (window_.layout_engine) window_.layout_engine->clear();
    // The views this draw was to render wait for the next one: a view whose
    // render threw must not reuse its output of the shown frame.
    {
      auto invalidation = window_.invalidator->borrow_mut();
      invalidation->dirty_views.insert(window_.dirty_views.begin(), window_.dirty_views.end());
    }
    window_.dirty_views.clear();
    window_.last_lost_focus_path.clear();
  }

 private:
  Window& window_;
  int uncaught_;
};

// Pops one value from a stack when it ends.
template <class Stack>
struct PopGuard {
  Stack* stack = nullptr;
  void push(Stack& target, typename Stack::value_type value) {
    target.push_back(std::move(value));
    stack = &target;
  }
  ~PopGuard() {
    if (stack && !stack->empty()) stack->pop_back();
  }
};

struct PriorityGuard {
  app::App& app;
  ~PriorityGuard() {
    auto& priorities = app.global_mut_or_default<elements::deferred::DeferredPriorityStack>().priorities;
    if (!priorities.empty()) priorities.pop_back();
  }
};

// Makes the window's element id stack equal to `path`, reusing the common
// prefix.
void restore_id_path(Window& window, const SmallVec<ElementId, 32>& path) {
  auto& stack = window.draw_context.element_id_stack;
  if (stack.size() > path.size()) stack.truncate(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i < stack.size()) {
      if (!(stack[i] == path[i])) stack[i] = path[i];
    } else {
      stack.push_back(path[i]);
    }
  }
}

// The indices from `begin` to `end` in ascending priority, equal priorities
// in registration order.
SmallVec<std::size_t, 8> sorted_by_priority(const std::vector<DeferredElement>& deferred, std::size_t begin,
                                            std::size_t end) {
  SmallVec<std::size_t, 8> order;
  for (std::size_t i = begin; i < end; ++i) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return deferred[a].priority < deferred[b].priority; });
  return order;
}

scene::ContentMask intersect(const scene::ContentMask& a, const geometry::Bounds<float>& b) {
  const float left = std::max(a.bounds.origin.x, b.origin.x);
  const float top = std::max(a.bounds.origin.y, b.origin.y);
  const float right = std::min(a.bounds.origin.x + a.bounds.size.width, b.origin.x + b.size.width);
  const float bottom = std::min(a.bounds.origin.y + a.bounds.size.height, b.origin.y + b.size.height);
  scene::ContentMask result = a;
  result.bounds = {{left, top}, {std::max(0.0f, right - left), std::max(0.0f, bottom - top)}};
  return result;
}

AvailableSize viewport_space(const Window& window) {
  return {AvailableSpace::definite(window.viewport_size.width), AvailableSpace::definite(window.viewport_size.height)};
}

constexpr AvailableSize kMinContent{AvailableSpace::min_content(), AvailableSpace::min_content()};

bool decide_accessibility(const Window& window) {
  if (window.accessibility_disabled) return false;
  if (window.accessibility_forced) return true;
  return *window.accessibility_active->borrow();
}

}  // namespace

float place_tooltip_axis(float pointer, float size, float viewport) {
  if (pointer + 1 + size <= viewport) return pointer + 1;
  if (pointer - size - 1 >= 0) return pointer - size - 1;
  return std::max(0.0f, viewport - size);
}

PrepaintMark Window::prepaint_mark() const {
  const FrameState& frame = *next_frame_;
  return PrepaintMark{frame.hit_regions.size(),
                      frame.tooltip_requests.size(),
                      frame.deferred_elements.size(),
                      frame.dispatch_tree.len(),
                      element_states.next_frame().accessed.size(),
                      text_system->layout_index()};
}

PaintMark Window::paint_mark() const {
  const FrameState& frame = *next_frame_;
  return PaintMark{frame.scene.paint_operations().size(),
                   frame.mouse_listeners.size(),
                   frame.position_listeners->size(),
                   frame.text_input_handlers.size(),
                   frame.cursor_requests.size(),
                   element_states.next_frame().accessed.size(),
                   frame.tab_stops.insertion_history().size(),
                   text_system->layout_index()};
}

void Window::defer_draw(AnyElement element, geometry::Point<float> absolute_offset, std::uint32_t priority,
                        std::optional<scene::ContentMask> content_mask) {
  FrameState& frame = *next_frame_;
  if (frame.dispatch_tree.node_stack().empty() || draw_context.rendered_view_stack.empty()) unwrap_none();
  frame.deferred_elements.push_back(DeferredElement{
      .element = std::move(element),
      .text_style_stack = draw_context.text_style_stack,
      .rendered_view = draw_context.rendered_view_stack.back(),
      .priority = priority,
      .parent_node = frame.dispatch_tree.node_stack().back(),
      .element_id_path = draw_context.element_id_stack,
      .absolute_offset = absolute_offset,
      .rem_size = current_rem_size(),
      .content_mask = content_mask,
      .prepaint_start = {},
      .prepaint_end = {},
      .paint_start = {},
      .paint_end = {},
  });
}

namespace {

void prepaint_deferred_draws(Window& window, app::App& app) {
  std::size_t begin = 0;
  std::size_t end = window.next_frame().deferred_elements.size();
  std::size_t pass = 0;
  while (begin < end) {
    for (std::size_t index : sorted_by_priority(window.next_frame().deferred_elements, begin, end)) {
      // The list may grow while an element prepaints: read and write by index.
      {
        const DeferredElement& deferred = window.next_frame().deferred_elements[index];
        restore_id_path(window, deferred.element_id_path);
        window.draw_context.text_style_stack = deferred.text_style_stack;
        window.next_frame().dispatch_tree.reenter_node(deferred.parent_node);
      }
      const PrepaintMark earlier_start = window.next_frame().deferred_elements[index].prepaint_start;
      const PrepaintMark earlier_end = window.next_frame().deferred_elements[index].prepaint_end;
      const PrepaintMark start = window.prepaint_mark();
      window.next_frame().deferred_elements[index].prepaint_start = start;
      DeferredElement& deferred = window.next_frame().deferred_elements[index];
      if (!deferred.element) {
        // Its view reused the shown frame's output: so does the deferred part.
        window.reuse_prepaint(earlier_start, earlier_end);
      } else {
        AnyElement element = *deferred.element;
        PopGuard<std::vector<app::entity_map::EntityId>> view;
        if (deferred.rendered_view) view.push(window.draw_context.rendered_view_stack, *deferred.rendered_view);
        PopGuard<SmallVec<float, 8>> rem;
        rem.push(window.draw_context.rem_size_stack, deferred.rem_size);
        PopGuard<std::vector<geometry::Point<float>>> offset;
        offset.push(window.draw_context.element_offset_stack, deferred.absolute_offset);
        app.global_mut_or_default<elements::deferred::DeferredPriorityStack>().priorities.push_back(deferred.priority);
        PriorityGuard priority{app};
        element.prepaint(window, app);
      }
      window.next_frame().deferred_elements[index].prepaint_end = window.prepaint_mark();
    }
    window.draw_context.element_id_stack.clear();
    window.draw_context.text_style_stack.clear();
    const std::size_t now = window.next_frame().deferred_elements.size();
    if (now == end) break;
    if (++pass == 10) foundation::fatal("Exceeded maximum (10) deferred depth");
    begin = end;
    end = now;
  }
}

void paint_deferred_draws(Window& window, app::App& app) {
  FrameState& frame = window.next_frame();
  // Everything deferred draws above the whole main tree, overlapping or not.
  bounds_tree::BoundsTree& tree = frame.scene.bounds_tree();
  tree.raise_order_floor(tree.top_order() - 1);
  std::vector<DeferredElement> deferred = std::move(frame.deferred_elements);
  struct PutBack {
    FrameState& frame;
    std::vector<DeferredElement>& deferred;
    ~PutBack() {
      deferred.clear();
      frame.deferred_elements = std::move(deferred);
    }
  } put_back{frame, deferred};
  for (std::size_t index : sorted_by_priority(deferred, 0, deferred.size())) {
    DeferredElement& entry = deferred[index];
    restore_id_path(window, entry.element_id_path);
    frame.dispatch_tree.reenter_node(entry.parent_node);
    const PaintMark earlier_start = entry.paint_start;
    const PaintMark earlier_end = entry.paint_end;
    entry.paint_start = window.paint_mark();
    if (entry.element) {
      PopGuard<std::vector<app::entity_map::EntityId>> view;
      if (entry.rendered_view) view.push(window.draw_context.rendered_view_stack, *entry.rendered_view);
      PopGuard<std::vector<scene::ContentMask>> mask;
      if (entry.content_mask) {
        auto& masks = window.draw_context.content_mask_stack;
        const geometry::Bounds<float> within =
            masks.empty() ? geometry::Bounds<float>{{0, 0}, window.viewport_size} : masks.back().bounds;
        mask.push(masks, intersect(*entry.content_mask, within));
      }
      PopGuard<SmallVec<float, 8>> rem;
      rem.push(window.draw_context.rem_size_stack, entry.rem_size);
      entry.element->paint(window, app);
    } else {
      window.reuse_paint(earlier_start, earlier_end);
    }
    entry.paint_end = window.paint_mark();
  }
  window.draw_context.element_id_stack.clear();
}

// The prompt, else the dragged item, else the last tooltip whose check
// accepts it: laid out and prepainted, ready to paint.
std::optional<AnyElement> prepaint_overlay(Window& window, app::App& app) {
  if (window.prompt) {
    struct PutBack {
      Window& window;
      std::unique_ptr<WindowPrompt> prompt;
      ~PutBack() { window.prompt = std::move(prompt); }
    } taken{window, std::move(window.prompt)};
    AnyElement element = AnyElement::make(view::ViewElement{taken.prompt->view()});
    const element::LayoutId node = element.request_layout(window, app);
    window.layout_engine_ref().fit_root_to_viewport(node, window.viewport_size.width, window.viewport_size.height,
                                                    window.scale_factor);
    element.prepaint_as_root({0, 0}, viewport_space(window), window, app);
    return element;
  }
  if (app.active_drag()) {
    struct PutBack {
      app::App& app;
      std::optional<app::ActiveDrag> drag;
      ~PutBack() { app.active_drag() = std::move(drag); }
    } taken{app, std::exchange(app.active_drag(), std::nullopt)};
    if (!taken.drag->view) return std::nullopt;
    AnyElement element = AnyElement::make(view::ViewElement{*taken.drag->view});
    const geometry::Point<float> origin{window.mouse_position.x - taken.drag->cursor_offset.x,
                                        window.mouse_position.y - taken.drag->cursor_offset.y};
    element.prepaint_as_root(origin, kMinContent, window, app);
    return element;
  }
  auto& requests = window.next_frame().tooltip_requests;
  for (std::size_t i = requests.size(); i-- > 0;) {
    if (!window.next_frame().tooltip_requests[i]) {
      foundation::log::error("zeph::window", "Unexpectedly absent TooltipRequest");
      continue;
    }
    const TooltipRequest request = *window.next_frame().tooltip_requests[i];
    std::optional<view::AnyView> tooltip_view = request.view.upgrade();
    if (!tooltip_view) continue;
    AnyElement element = AnyElement::make(view::ViewElement{std::move(*tooltip_view)});
    const geometry::Size<float> size = element.measure(kMinContent, window, app);
    const geometry::Bounds<float> bounds{
        {place_tooltip_axis(request.pointer_position.x, size.width, window.viewport_size.width),
         place_tooltip_axis(request.pointer_position.y, size.height, window.viewport_size.height)},
        size};
    if (request.check && !(*request.check)(window, bounds, app)) continue;
    PopGuard<std::vector<geometry::Point<float>>> offset;
    offset.push(window.draw_context.element_offset_stack, bounds.origin);
    element.prepaint(window, app);
    window.tooltip_bounds = std::pair(bounds, request.id);
    return element;
  }
  return std::nullopt;
}

void hand_over_text_input(Window& window) {
  auto& handlers = window.next_frame().text_input_handlers;
  std::unique_ptr<platform::TextInputHandler> handler;
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
    if (*it) {
      handler = std::move(*it);
      break;
    }
  }
  const bool wants_text = handler && handler->wants_text_input();
  if (!window.platform_window) return;
  platform::NativeWindow& native = *window.platform_window;
  native.set_text_input_handler(std::move(handler));
  std::unique_ptr<platform::TextInputHandler> installed = native.take_text_input_handler();
  const InputMethodState state = installed ? installed->input_method_state() : InputMethodState{};
  native.set_text_input_handler(std::move(installed));
  if (!window.last_input_method_state || *window.last_input_method_state != state) {
    native.update_input_method_state(state);
    window.last_input_method_state = state;
  }
  if (wants_text != window.last_wants_text_input) {
    window.last_wants_text_input = wants_text;
    native.set_text_input_blocked(!wants_text);
  }
}

// Marks the changed views and their ancestors in the shown frame, and the
// views that read a changed entity, stopping each walk at the first view
// already marked.
void collect_dirty_views(Window& window) {
  std::set<app::entity_map::EntityId> changed = std::move(window.invalidator->borrow_mut()->dirty_views);
  const key_dispatch::DispatchTree& tree = window.rendered_frame().dispatch_tree;
  auto walk_up_from_view = [&](app::entity_map::EntityId view) {
    auto found = tree.view_node_ids().find(view);
    if (found == tree.view_node_ids().end()) return;
    for (std::optional<key_dispatch::DispatchNodeId> at = found->second; at; at = tree.node(*at).parent) {
      const auto& node_view = tree.node(*at).view_id;
      if (!node_view) continue;
      if (!window.dirty_views.insert(*node_view).second) break;
    }
  };
  const auto& readers = window.element_states.rendered_frame().entity_readers;
  for (const app::entity_map::EntityId entity : changed) {
    walk_up_from_view(entity);
    if (auto entry = readers.find(entity); entry != readers.end()) {
      for (const app::entity_map::EntityId view : entry->second) walk_up_from_view(view);
    }
  }
  changed.clear();
  window.invalidator->borrow_mut()->dirty_views = std::move(changed);
}

void run_focus_events(Window& window, const FocusPath& previous_path, bool previous_active, app::App& app,
                      std::optional<FocusId>& focus_before_listeners) {
  const FrameState& shown = window.rendered_frame();
  const FocusPath current_path = shown.focus_path();
  const bool current_active = shown.window_active;
  if (previous_path == current_path && previous_active == current_active) return;
  if (!previous_path.empty() && current_path.empty()) {
    window.last_lost_focus_path = previous_path;
    auto lost = window.focus_lost_listeners;
    lost.retain(subscription::Unit{}, [&](WindowListener& listener) { return listener(window, app); });
    window.last_lost_focus_path.clear();
  }
  focus_before_listeners = window.focused;
  const WindowFocusChange change{previous_active ? previous_path : FocusPath{},
                                 current_active ? current_path : FocusPath{}};
  auto listeners = window.focus_listeners;
  listeners.retain(subscription::Unit{}, [&](FocusListener& listener) { return listener(change, window, app); });
}

}  // namespace

ArenaClearNeeded Window::draw(app::App& app) {
  auto scope = ElementArenaScope::enter(app.element_arena());
  UnwindGuard unwind(*this);

  collect_dirty_views(*this);
  (void)app.entity_map().take_accessed();
  invalidator->borrow_mut()->dirty = false;
  pending_autoscroll.reset();
  if (platform_window) {
    if (auto handler = platform_window->take_text_input_handler()) {
      // Kept with the shown frame, so it is dropped with it.
      auto& handlers = rendered_frame_->text_input_handlers;
      auto empty = std::find(handlers.rbegin(), handlers.rend(), nullptr);
      if (empty != handlers.rend()) {
        *empty = std::move(handler);
      } else {
        handlers.push_back(std::move(handler));
      }
    }
  }

  invalidator->borrow_mut()->draw_phase = DrawPhase::Prepaint;
  tooltip_bounds.reset();
  const bool building_accessibility = decide_accessibility(*this);
  accessibility_building = building_accessibility;
  if (building_accessibility) accessibility.begin_frame();

  if (!root_view) unwrap_none();
  AnyElement root = AnyElement::make(view::ViewElement{*root_view});
  const element::LayoutId root_node = root.request_layout(*this, app);
  layout_engine_ref().fit_root_to_viewport(root_node, viewport_size.width, viewport_size.height, scale_factor);
  root.prepaint_as_root({0, 0}, viewport_space(*this), *this, app);
  assert_id_stack_empty(*this);

  prepaint_deferred_draws(*this, app);
  std::optional<AnyElement> overlay = prepaint_overlay(*this, app);

  invalidator->borrow_mut()->draw_phase = DrawPhase::Paint;
  root.paint(*this, app);
  assert_id_stack_empty(*this);
  paint_deferred_draws(*this, app);
  if (overlay) overlay->paint(*this, app);

  accessibility_building = decide_accessibility(*this);
  if (building_accessibility) {
    AccessibilityTreeBuilder::Update update =
        accessibility.finish_frame(viewport_size, scale_factor, next_frame_->tab_stops.order().summary().tab_stops);
    if (accessibility_building) {
      foundation::log::debug("zeph::window",
                             "Sending a11y tree update: " + std::to_string(update.node_count) + " nodes");
      if (platform_window) platform_window->update_accessibility_tree(std::move(update.tree));
    }
  }

  dirty_views.clear();
  next_frame_->window_active = *active->borrow();
  next_frame_->focus = focused;
  hand_over_text_input(*this);
  if (layout_engine) layout_engine->clear();
  text_system->finish_frame();
  element_states.finish_frame();
  next_frame_->scene.finish();

  invalidator->borrow_mut()->draw_phase = DrawPhase::Focus;
  const FocusPath previous_path = rendered_frame_->focus_path();
  const bool previous_active = rendered_frame_->window_active;
  std::swap(rendered_frame_, next_frame_);
  next_frame_->reset();
  std::optional<FocusId> focus_before_listeners = focused;
  run_focus_events(*this, previous_path, previous_active, app, focus_before_listeners);
  app.record_window_entities(handle_id, invalidator, app.entity_map().take_accessed());

  refreshing = false;
  invalidator->borrow_mut()->draw_phase = DrawPhase::None;
  notify_position_listeners(1, app);
  if (focused != focus_before_listeners && !is_drawing()) {
    refreshing = true;
    invalidator->set_dirty(true);
  }
  *present_pending->borrow_mut() = true;
  return std::move(scope).exit(app.element_arena());
}

void Window::notify_position_listeners(std::uint8_t flag, app::App& app) {
  const PointerPositionRecord record{pointer_inside, mouse_position, flag};
  // A shared copy: listeners may register new ones meanwhile.
  const PositionListeners listeners = rendered_frame_->position_listeners;
  const bool propagate = app.event_propagating();
  const bool prevented = prevented_default;
  for (const PositionListener& listener : *listeners) {
    (*listener)(record, *this, app);
    app.set_event_propagating(propagate);
    prevented_default = prevented;
  }
}

}  // namespace zeph::window
