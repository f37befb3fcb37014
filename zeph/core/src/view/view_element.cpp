#include "zeph/view/view_element.hpp"

#include "zeph/element/phased_element_impl.hpp"
#include "zeph/style/style.hpp"
#include "zeph/window/frame_state.hpp"

template class zeph::element::PhasedElement<zeph::view::ViewElement>;

namespace zeph::view {

namespace {

// The view is the one being rendered for the scope's length, also when a
// step unwinds.
class RenderedViewScope {
 public:
  RenderedViewScope(window::Window& window, app::entity_map::EntityId view) : stack_(window.draw_context.rendered_view_stack) {
    stack_.push_back(view);
  }
  ~RenderedViewScope() {
    if (!stack_.empty()) stack_.pop_back();
  }
  RenderedViewScope(const RenderedViewScope&) = delete;
  RenderedViewScope& operator=(const RenderedViewScope&) = delete;

 private:
  std::vector<app::entity_map::EntityId>& stack_;
};

}  // namespace

std::pair<element::LayoutId, ViewElement::RequestLayoutState> ViewElement::request_layout(const window::GlobalElementId*,
                                                                                         window::Window& window,
                                                                                         app::App& app) {
  RenderedViewScope rendering(window, view.entity.entity_id());
  RequestLayoutState state;
  if (view.render) state.child.emplace(view.render(window, app));
  if (state.child) return {state.child->request_layout(window, app), std::move(state)};
  // A view that renders nothing still takes part in layout, with no size.
  return {window.request_layout_node(style::Style{}, {}, app), std::move(state)};
}

ViewElement::PrepaintState ViewElement::prepaint(const window::GlobalElementId*, element::Bounds,
                                                 RequestLayoutState& state, window::Window& window, app::App& app) {
  RenderedViewScope rendering(window, view.entity.entity_id());
  window.next_frame().dispatch_tree.set_view_id(view.entity.entity_id());
  if (state.child) state.child->prepaint(window, app);
  return {};
}

void ViewElement::paint(const window::GlobalElementId*, element::Bounds, RequestLayoutState& state, PrepaintState&,
                        window::Window& window, app::App& app) {
  RenderedViewScope rendering(window, view.entity.entity_id());
  if (state.child) state.child->paint(window, app);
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
