#include "support/fake_elements.hpp"

#include "foundation/panic.hpp"
#include "zeph/app.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph/layout/layout_engine.hpp"

namespace zeph::testing {

using element::ElementDrawPhase;

const PhaseView* Journal::find(const std::string& element, ElementDrawPhase phase) const {
  for (const PhaseView& view : views) {
    if (view.element == element && view.phase == phase) return &view;
  }
  return nullptr;
}

std::string path_text(const window::GlobalElementId& path) {
  std::string text;
  for (const window::ElementId& id : path.ids()) text += (text.empty() ? "" : "/") + id.to_string();
  return text;
}

PhaseView observe(const std::string& element, ElementDrawPhase phase, const window::GlobalElementId* id,
                  element::Bounds bounds, window::Window& window) {
  PhaseView view;
  view.element = element;
  view.phase = phase;
  for (const window::ElementId& on_stack : window.draw_context.element_id_stack) view.id_stack.push_back(on_stack.to_string());
  if (id) view.global_id = path_text(*id);
  view.bounds = bounds;
  view.offset = window.element_offset();
  view.fragments = window.draw_context.fragments;
  view.layout_direction = window.draw_context.layout_direction;
  view.unicode_bidi = window.draw_context.unicode_bidi;
  const auto& nodes = window.next_frame().dispatch_tree.node_stack();
  view.dispatch_path.assign(nodes.begin(), nodes.end());
  return view;
}

style::Style fixed_size(float width, float height) {
  style::Style s;
  s.size.width = style::Length::pixels(width);
  s.size.height = style::Length::pixels(height);
  return s;
}

std::pair<element::LayoutId, FakeLeaf::RequestLayoutState> FakeLeaf::request_layout(const window::GlobalElementId* id,
                                                                                    window::Window& window, app::App& app) {
  if (journal) {
    ++journal->request_layout_calls;
    journal->views.push_back(observe(name, ElementDrawPhase::LayoutRequested, id, {}, window));
  }
  if (fail == FailIn::RequestLayout) foundation::panic(name + " failed to request layout");
  const element::LayoutId node =
      window.request_layout_node(style, {}, app);
  return {node, RequestLayoutState{7, token}};
}

FakeLeaf::PrepaintState FakeLeaf::prepaint(const window::GlobalElementId* id, element::Bounds bounds,
                                           RequestLayoutState& state, window::Window& window, app::App& app) {
  if (journal) journal->views.push_back(observe(name, ElementDrawPhase::Prepainted, id, bounds, window));
  if (during_prepaint) during_prepaint(window, app);
  if (fail == FailIn::Prepaint) foundation::panic(name + " failed to prepaint");
  return PrepaintState{state.marker + 1};
}

void FakeLeaf::paint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
                     PrepaintState& prepaint_state, window::Window& window, app::App& app) {
  if (journal) journal->views.push_back(observe(name, ElementDrawPhase::Painted, id, bounds, window));
  if (during_paint) during_paint(bounds, window, app);
  if (state.marker != 7 || prepaint_state.marker != 8) foundation::fatal("the states were not handed on");
  if (fail == FailIn::Paint) foundation::panic(name + " failed to paint");
}

std::pair<element::LayoutId, FakeContainer::RequestLayoutState> FakeContainer::request_layout(
    const window::GlobalElementId* id, window::Window& window, app::App& app) {
  if (journal) {
    ++journal->request_layout_calls;
    journal->views.push_back(observe(name, ElementDrawPhase::LayoutRequested, id, {}, window));
  }
  RequestLayoutState state;
  for (element::AnyElement& child : children) state.children.push_back(child.request_layout(window, app));
  const element::LayoutId node = window.request_layout_node(style, state.children, app);
  return {node, std::move(state)};
}

FakeContainer::PrepaintState FakeContainer::prepaint(const window::GlobalElementId* id, element::Bounds bounds,
                                                     RequestLayoutState&, window::Window& window, app::App& app) {
  if (journal) journal->views.push_back(observe(name, ElementDrawPhase::Prepainted, id, bounds, window));
  for (element::AnyElement& child : children) child.prepaint(window, app);
  return {};
}

void FakeContainer::paint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState&,
                          PrepaintState&, window::Window& window, app::App& app) {
  if (journal) journal->views.push_back(observe(name, ElementDrawPhase::Painted, id, bounds, window));
  for (element::AnyElement& child : children) child.paint(window, app);
}

std::pair<element::LayoutId, FakeComponent::RequestLayoutState> FakeComponent::request_layout(
    const window::GlobalElementId* id, window::Window& window, app::App& app) {
  if (journal) {
    ++journal->request_layout_calls;
    journal->views.push_back(observe(name, ElementDrawPhase::LayoutRequested, id, {}, window));
  }
  RequestLayoutState state;
  state.child = render();
  const element::LayoutId node = state.child->request_layout(window, app);
  return {node, std::move(state)};
}

FakeComponent::PrepaintState FakeComponent::prepaint(const window::GlobalElementId* id, element::Bounds bounds,
                                                     RequestLayoutState& state, window::Window& window,
                                                     app::App& app) {
  if (journal) journal->views.push_back(observe(name, ElementDrawPhase::Prepainted, id, bounds, window));
  state.child->prepaint(window, app);
  return {};
}

void FakeComponent::paint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
                          PrepaintState&, window::Window& window, app::App& app) {
  if (journal) journal->views.push_back(observe(name, ElementDrawPhase::Painted, id, bounds, window));
  state.child->paint(window, app);
}

bool FakeComponent::open_accessibility_node(const window::GlobalElementId* id, element::Bounds,
                                            window::Window& window) {
  if (journal) {
    journal->accessibility.push_back("open " + name + " dispatch depth " +
                                     std::to_string(window.next_frame().dispatch_tree.node_stack().size()));
  }
  return id != nullptr;
}

void FakeComponent::close_accessibility_node(const window::GlobalElementId*, window::Window& window) {
  if (journal) {
    journal->accessibility.push_back("close " + name + " dispatch depth " +
                                     std::to_string(window.next_frame().dispatch_tree.node_stack().size()));
  }
}

}  // namespace zeph::testing
