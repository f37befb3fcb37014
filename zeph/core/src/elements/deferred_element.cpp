#include "zeph/elements/deferred_element.hpp"

#include "foundation/panic.hpp"
#include "zeph/element/phased_element_impl.hpp"
#include "zeph/elements/deferred.hpp"
#include "zeph/window.hpp"

template class zeph::element::PhasedElement<zeph::elements::deferred::DeferredElement>;

namespace zeph::elements::deferred {

namespace {
[[noreturn]] void no_child() { foundation::fatal("called `Option::unwrap()` on a `None` value"); }
}  // namespace

std::pair<element::LayoutId, DeferredElement::RequestLayoutState> DeferredElement::request_layout(
    const window::GlobalElementId*, window::Window& window, app::App& app) {
  if (!child_) no_child();
  return {child_->request_layout(window, app), {}};
}

DeferredElement::PrepaintState DeferredElement::prepaint(const window::GlobalElementId*, element::Bounds,
                                                         RequestLayoutState&, window::Window& window, app::App& app) {
  if (!child_) no_child();
  element::AnyElement child = std::move(*child_);
  child_.reset();
  const std::uint32_t priority = priority_ ? *priority_ : next_priority(app);
  window.defer_draw(std::move(child), window.element_offset(), priority, clip_);
  return {};
}

}  // namespace zeph::elements::deferred
