#pragma once

// A view drawn as an element. A plain view renders its element tree every
// frame. A view given a cache style is laid out in its parent as one node of
// that style and keeps, under its element id, what its subtree added to the
// frame: while nothing it read changed and the space, clip, text style and
// direction it gets are the same, a frame copies that output from the shown
// frame instead of rendering the view again.

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zeph/element.hpp"
#include "zeph/function_ref.hpp"
#include "zeph/scene/records.hpp"
#include "zeph/style/style.hpp"
#include "zeph/style/text_style.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph::view {

using EntitySet = std::unordered_set<std::uint64_t>;  // entity ids, as the entity map keeps them

// What request layout hands to prepaint.
struct ViewLayoutState {
  element::LayoutId view_node;
  // The rendered root's node: only when a cached view rendered in request layout.
  std::optional<element::LayoutId> root_node;
  // What that render and the root's layout request read.
  std::vector<window::ElementStateKey> element_states_read;
  EntitySet entities_read;
  // The rendered root; none when request layout reused the cache.
  std::optional<element::AnyElement> root_element;
};

// The cache record of one cached view, kept under the view's element id.
struct ViewElementState {
  style::TextStyle text_style;
  geometry::Bounds<float> bounds;
  scene::ContentMask content_mask;
  std::uint8_t layout_direction = 0;
  std::uint8_t unicode_bidi = 0;
  std::vector<window::ElementStateKey> element_states_read;
  EntitySet entities_read;
  window::PrepaintMark prepaint_start;
  window::PrepaintMark prepaint_end;
  window::PaintMark paint_start;
  window::PaintMark paint_end;
};

// Takes an element's content out (a view or a component value; a second
// call finds none and stops) and renders it into the frame's arena.
using RenderContent = FunctionRef<element::AnyElement(window::Window&, app::App&)>;

// What the shared view routes need of one element type drawn as a view: the
// type-erased view element and the typed component elements go the same way.
struct ViewRoute {
  // Present with an entity id: the element is cached.
  const std::optional<style::StyleRefinement>& cache_style;
  // The view's entity; none for an anonymous element, which is never cached.
  std::optional<app::entity_map::EntityId> entity_id;
  // The name id an anonymous element draws under; a text that lives for the whole run.
  std::string_view anonymous_name;
  RenderContent render;

  bool cached() const { return cache_style.has_value() && entity_id.has_value(); }
};

std::optional<window::ElementId> view_route_id(const std::optional<app::entity_map::EntityId>& entity_id);
std::pair<element::LayoutId, ViewLayoutState> request_view_layout(const ViewRoute& route,
                                                                  const window::GlobalElementId* id,
                                                                  window::Window& window, app::App& app);
std::optional<element::AnyElement> prepaint_view(const ViewRoute& route, const window::GlobalElementId* id,
                                                 element::Bounds bounds, ViewLayoutState& state,
                                                 window::Window& window, app::App& app);
void paint_view(const ViewRoute& route, const window::GlobalElementId* id, std::optional<element::AnyElement>& prepainted,
                window::Window& window, app::App& app);

struct ViewElement {
  using RequestLayoutState = ViewLayoutState;
  using PrepaintState = std::optional<element::AnyElement>;  // none: prepaint reused the cache

  // Present: the view is cached.
  std::optional<style::StyleRefinement> cache_style;
  // Taken by the render: an element renders at most once.
  std::optional<AnyView> view;
  // None for an anonymous view, which is never cached.
  std::optional<app::entity_map::EntityId> entity_id;

  // An entity's view; what converting a view into an element gives (no cache style).
  explicit ViewElement(AnyView view, std::optional<style::StyleRefinement> cache_style = std::nullopt);
  // A view that stands for no entity.
  static ViewElement anonymous(AnyView view, std::optional<style::StyleRefinement> cache_style = std::nullopt);

  std::optional<window::ElementId> id() const { return view_route_id(entity_id); }
  std::pair<element::LayoutId, RequestLayoutState> request_layout(const window::GlobalElementId* id,
                                                                  window::Window& window, app::App& app);
  PrepaintState prepaint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
                         window::Window& window, app::App& app);
  void paint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
             PrepaintState& prepaint_state, window::Window& window, app::App& app);

 private:
  ViewElement() = default;
};

// The rendered root, its layout node and every entity read while the content
// rendered and the root requested its layout. The entities read are also
// added to the enclosing set, so an enclosing detection sees them too.
struct DetectedRender {
  element::AnyElement root;
  element::LayoutId root_node;
  EntitySet entities_read;
};
DetectedRender render_detecting_reads(RenderContent render, window::Window& window, app::App& app);
DetectedRender render_detecting_reads(std::optional<AnyView>& view, window::Window& window, app::App& app);

// Takes the view out (a view renders once), renders it and releases its handle.
element::AnyElement take_and_render(std::optional<AnyView>& view, window::Window& window, app::App& app);

}  // namespace zeph::view

extern template class zeph::element::PhasedElement<zeph::view::ViewElement>;
