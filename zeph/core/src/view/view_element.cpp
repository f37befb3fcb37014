#include "zeph/view/view_element.hpp"

#include "foundation/panic.hpp"
#include "zeph/app.hpp"
#include "zeph/element/phased_element_impl.hpp"
#include "zeph/layout/layout_engine.hpp"
#include "zeph/style/style.hpp"
#include "zeph/view/direction_state.hpp"
#include "zeph/window/element_state.hpp"
#include "zeph/window/frame_state.hpp"

template class zeph::element::PhasedElement<zeph::view::ViewElement>;

namespace zeph::view {

namespace {

using app::entity_map::EntityId;

[[noreturn]] void unwrap_none() { foundation::fatal("called `Option::unwrap()` on a `None` value"); }

// The name an anonymous view draws under.
constexpr std::string_view kAnonymousViewName = "zeph::view::AnyView";

// For the scope's length the view is the one being rendered (an entity's
// view), or its name is pushed on the element id stack (an anonymous one);
// undone also when a step unwinds.
class ViewIdentityScope {
 public:
  ViewIdentityScope(window::Window& window, const std::optional<EntityId>& entity, std::string_view anonymous_name)
      : window_(window) {
    if (entity) {
      window_.draw_context.rendered_view_stack.push_back(*entity);
      view_pushed_ = true;
    } else {
      window_.draw_context.element_id_stack.push_back(
          window::ElementId(window::ElementId::Name{SharedString::from_static(anonymous_name)}));
      name_pushed_ = true;
    }
  }
  ~ViewIdentityScope() {
    if (view_pushed_ && !window_.draw_context.rendered_view_stack.empty()) {
      window_.draw_context.rendered_view_stack.pop_back();
    }
    if (name_pushed_ && !window_.draw_context.element_id_stack.empty()) {
      window_.draw_context.element_id_stack.pop_back();
    }
  }
  ViewIdentityScope(const ViewIdentityScope&) = delete;
  ViewIdentityScope& operator=(const ViewIdentityScope&) = delete;

 private:
  window::Window& window_;
  bool view_pushed_ = false;
  bool name_pushed_ = false;
};

// Swaps an empty accessed-entity set in for the scope; `finish` hands back
// what was read meanwhile and puts the saved set back with those reads added,
// so enclosing scopes see them too. Unwinding restores the same way.
class ReadDetection {
 public:
  explicit ReadDetection(app::App& app) : app_(app) { app_.entity_map().swap_accessed(saved_); }
  ~ReadDetection() {
    if (!finished_) (void)finish();
  }
  ReadDetection(const ReadDetection&) = delete;
  ReadDetection& operator=(const ReadDetection&) = delete;
  EntitySet finish() {
    finished_ = true;
    EntitySet collected = std::move(saved_);
    app_.entity_map().swap_accessed(collected);
    for (std::uint64_t id : collected) app_.entity_map().mark_accessed(id);
    return collected;
  }

 private:
  app::App& app_;
  EntitySet saved_;
  bool finished_ = false;
};

// Sets the refreshing flag for the scope and restores what it was.
class RefreshingScope {
 public:
  explicit RefreshingScope(window::Window& window) : window_(window), saved_(window.refreshing) {
    window_.refreshing = true;
  }
  ~RefreshingScope() { window_.refreshing = saved_; }
  RefreshingScope(const RefreshingScope&) = delete;
  RefreshingScope& operator=(const RefreshingScope&) = delete;

 private:
  window::Window& window_;
  bool saved_;
};

EntityId entity_from_u64(std::uint64_t value) {
  return EntityId{static_cast<std::uint32_t>(value >> 32), static_cast<std::uint32_t>(value)};
}

void record_readers(window::Window& window, EntityId view, const EntitySet& entities) {
  std::vector<EntityId> ids;
  ids.reserve(entities.size());
  for (std::uint64_t id : entities) ids.push_back(entity_from_u64(id));
  window.element_states.record_entity_readers(view, ids);
}

bool is_dirty(const window::Window& window, EntityId view) {
  return !window.dirty_views.empty() && window.dirty_views.contains(view);
}

scene::ContentMask current_content_mask(const window::Window& window) {
  const auto& masks = window.draw_context.content_mask_stack;
  if (!masks.empty()) return masks.back();
  scene::ContentMask mask;
  mask.bounds = {{0, 0}, window.viewport_size};
  return mask;
}

// Floats compare as numbers: a NaN anywhere never matches.
bool same_bounds(const geometry::Bounds<float>& a, const geometry::Bounds<float>& b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
         a.size.height == b.size.height;
}

}  // namespace

ViewElement::ViewElement(AnyView v, std::optional<style::StyleRefinement> style)
    : cache_style(std::move(style)), entity_id(v.entity.entity_id()) {
  view.emplace(std::move(v));
}

ViewElement ViewElement::anonymous(AnyView v, std::optional<style::StyleRefinement> style) {
  ViewElement element;
  element.cache_style = std::move(style);
  element.view.emplace(std::move(v));
  return element;
}

std::optional<window::ElementId> view_route_id(const std::optional<EntityId>& entity_id) {
  if (!entity_id) return std::nullopt;
  return window::ElementId::view(*entity_id);
}

element::AnyElement take_and_render(std::optional<AnyView>& view, window::Window& window, app::App& app) {
  if (!view) unwrap_none();
  AnyView taken = std::move(*view);
  view.reset();
  if (!taken.render) unwrap_none();
  return taken.render(window, app);
  // `taken` goes here, releasing the view's handle.
}

DetectedRender render_detecting_reads(std::optional<AnyView>& view, window::Window& window, app::App& app) {
  return render_detecting_reads([&](window::Window& w, app::App& a) { return take_and_render(view, w, a); }, window,
                                app);
}

DetectedRender render_detecting_reads(RenderContent render, window::Window& window, app::App& app) {
  ReadDetection detection(app);
  element::AnyElement root = render(window, app);
  const element::LayoutId node = root.request_layout(window, app);
  EntitySet read = detection.finish();
  return DetectedRender{std::move(root), node, std::move(read)};
}

std::pair<element::LayoutId, ViewLayoutState> request_view_layout(const ViewRoute& route,
                                                                  const window::GlobalElementId* id,
                                                                  window::Window& window, app::App& app) {
  const std::optional<EntityId>& entity_id = route.entity_id;
  ViewIdentityScope identity(window, entity_id, route.anonymous_name);
  if (!route.cached()) {
    element::AnyElement root = route.render(window, app);
    const element::LayoutId node = root.request_layout(window, app);
    ViewLayoutState state{node, std::nullopt, {}, {}, std::move(root)};
    return {node, std::move(state)};
  }
  const element::LayoutId view_node = window.request_layout_node(style::refined(style::Style{}, *route.cache_style), {}, app);
  if (!id) unwrap_none();
  const ViewDirectionState direction = read_view_direction_state(window, *id);
  const bool reusable = direction.recorded && !is_dirty(window, *entity_id) && !window.refreshing;
  if (reusable) {
    window.layout_engine_ref().set_content_direction(view_node, direction.direction);
    return {view_node, ViewLayoutState{view_node, std::nullopt, {}, {}, std::nullopt}};
  }
  const std::size_t accessed_before = window.element_states.next_frame().accessed.size();
  DetectedRender rendered = render_detecting_reads(route.render, window, app);
  // The content stays out of the layout tree: a reusing frame lays the view
  // out as one leaf, and a rendering frame must look the same to the parent.
  // The content only gives the view node its direction.
  const element::LayoutId sources[] = {rendered.root_node};
  window.layout_engine_ref().set_direction_sources(view_node, sources);
  const auto& accessed = window.element_states.next_frame().accessed;
  std::vector<window::ElementStateKey> states_read(accessed.begin() + static_cast<std::ptrdiff_t>(accessed_before),
                                                  accessed.end());
  return {view_node, ViewLayoutState{view_node, rendered.root_node, std::move(states_read),
                                     std::move(rendered.entities_read), std::move(rendered.root)}};
}

std::optional<element::AnyElement> prepaint_view(const ViewRoute& route, const window::GlobalElementId* id,
                                                 element::Bounds bounds, ViewLayoutState& state,
                                                 window::Window& window, app::App& app) {
  using PrepaintState = std::optional<element::AnyElement>;
  const std::optional<EntityId>& entity_id = route.entity_id;
  ViewIdentityScope identity(window, entity_id, route.anonymous_name);
  if (!entity_id) {
    if (!state.root_element) unwrap_none();
    element::AnyElement root = std::move(*state.root_element);
    state.root_element.reset();
    root.prepaint(window, app);
    return root;
  }
  window.next_frame().dispatch_tree.set_view_id(*entity_id);
  if (!state.root_node && state.root_element && !route.cached()) {
    element::AnyElement root = std::move(*state.root_element);
    state.root_element.reset();
    root.prepaint(window, app);
    return root;
  }
  if (!id) unwrap_none();
  const EntityId view_id = *entity_id;
  return window.with_element_state<ViewElementState>(*id, [&](std::optional<ViewElementState> previous,
                                                              window::Window& w) {
    ViewElementState key;
    key.bounds = bounds;
    key.content_mask = current_content_mask(w);
    key.text_style = w.current_text_style();
    key.layout_direction = w.draw_context.layout_direction;
    key.unicode_bidi = w.draw_context.unicode_bidi;

    const bool hit = !state.root_element && previous && same_bounds(previous->bounds, key.bounds) &&
                     previous->content_mask == key.content_mask && previous->text_style == key.text_style &&
                     previous->layout_direction == key.layout_direction &&
                     previous->unicode_bidi == key.unicode_bidi && !is_dirty(w, view_id) && !w.refreshing;
    if (hit) {
      ViewElementState record = std::move(*previous);
      const window::PrepaintMark start = w.prepaint_mark();
      w.reuse_prepaint(record.prepaint_start, record.prepaint_end);
      for (std::uint64_t entity : record.entities_read) app.entity_map().mark_accessed(entity);
      record_readers(w, view_id, record.entities_read);
      record.prepaint_start = start;
      record.prepaint_end = w.prepaint_mark();
      // After the end mark: the recorded range keeps prepaint work only, so
      // it does not grow by these keys on every frame that reuses it.
      w.element_states.append_accessed(record.element_states_read);
      return std::pair(PrepaintState{}, std::move(record));
    }

    std::optional<element::AnyElement> root;
    window::PrepaintMark start;
    EntitySet entities;
    {
      RefreshingScope refreshing(w);
      start = w.prepaint_mark();
      entities = std::move(state.entities_read);
      state.entities_read.clear();
      key.element_states_read = std::move(state.element_states_read);
      state.element_states_read.clear();
      {
        ReadDetection detection(app);
        if (state.root_element) {
          root = std::move(*state.root_element);
          state.root_element.reset();
        } else {
          root = route.render(w, app);
        }
        // Laid out as the root of its own tree within the view's bounds.
        root->prepaint_as_root(bounds.origin,
                               {layout::engine::AvailableSpace::definite(bounds.size.width),
                                layout::engine::AvailableSpace::definite(bounds.size.height)},
                               w, app);
        EntitySet collected = detection.finish();
        entities.merge(collected);
      }
      if (state.root_node) {
        const element::LayoutId root_node = *state.root_node;
        state.root_node.reset();
        record_view_direction(w, *id, w.layout_engine_ref().source_direction(root_node));
      }
      key.prepaint_end = w.prepaint_mark();
    }
    record_readers(w, view_id, entities);
    key.entities_read = std::move(entities);
    key.prepaint_start = start;
    return std::pair(PrepaintState(std::move(*root)), std::move(key));
  });
}

void paint_view(const ViewRoute& route, const window::GlobalElementId* id,
                std::optional<element::AnyElement>& prepaint_state, window::Window& window, app::App& app) {
  ViewIdentityScope identity(window, route.entity_id, route.anonymous_name);
  if (!route.cached()) {
    if (!prepaint_state) unwrap_none();
    prepaint_state->paint(window, app);
    return;
  }
  if (!id) unwrap_none();
  window.with_element_state<ViewElementState>(*id, [&](std::optional<ViewElementState> record, window::Window& w) {
    if (!record) unwrap_none();
    const window::PaintMark start = w.paint_mark();
    if (prepaint_state) {
      RefreshingScope refreshing(w);
      prepaint_state->paint(w, app);
    } else {
      w.reuse_paint(record->paint_start, record->paint_end);
    }
    record->paint_start = start;
    record->paint_end = w.paint_mark();
    return std::pair(0, std::move(*record));
  });
}

std::pair<element::LayoutId, ViewLayoutState> ViewElement::request_layout(const window::GlobalElementId* id,
                                                                         window::Window& window, app::App& app) {
  auto render = [this](window::Window& w, app::App& a) { return take_and_render(view, w, a); };
  return request_view_layout(ViewRoute{cache_style, entity_id, kAnonymousViewName, render}, id, window, app);
}

ViewElement::PrepaintState ViewElement::prepaint(const window::GlobalElementId* id, element::Bounds bounds,
                                                 ViewLayoutState& state, window::Window& window, app::App& app) {
  auto render = [this](window::Window& w, app::App& a) { return take_and_render(view, w, a); };
  return prepaint_view(ViewRoute{cache_style, entity_id, kAnonymousViewName, render}, id, bounds, state, window, app);
}

void ViewElement::paint(const window::GlobalElementId* id, element::Bounds, ViewLayoutState&,
                        PrepaintState& prepaint_state, window::Window& window, app::App& app) {
  auto render = [this](window::Window& w, app::App& a) { return take_and_render(view, w, a); };
  paint_view(ViewRoute{cache_style, entity_id, kAnonymousViewName, render}, id, prepaint_state, window, app);
}

AnyWeakView AnyWeakView::of(const AnyView& view) {
  return AnyWeakView{view.entity.entity_id(), view.entity.table(), view.entity.entity_type(), view.render};
}

std::optional<AnyView> AnyWeakView::upgrade() const {
  auto counts = table.lock();
  if (!counts || !counts->try_increment(entity)) return std::nullopt;
  return AnyView{app::entity_map::AnyEntity(entity, table, type), render};
}

}  // namespace zeph::view
