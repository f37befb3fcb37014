#include "zeph/elements/containers.hpp"

#include <span>

#include "zeph/app.hpp"
#include "zeph/element/phased_element_impl.hpp"
#include "zeph/style/style.hpp"
#include "zeph/window.hpp"

template class zeph::element::PhasedElement<zeph::elements::image_cache::ImageCacheElement>;
template class zeph::element::PhasedElement<zeph::elements::anchored::Anchored>;
template class zeph::element::PhasedElement<zeph::element::Empty>;

namespace zeph::elements::image_cache {

std::pair<element::LayoutId, ImageCacheElement::RequestLayoutState> ImageCacheElement::request_layout(
    const window::GlobalElementId*, window::Window& window, app::App& app) {
  const element::LayoutId node = window.with_pushed_image_cache(cache, [&](window::Window& w) {
    SmallVec<element::LayoutId, 2> ids;
    ids.reserve(children.size());
    for (element::AnyElement& child : children) ids.push_back(child.request_layout(w, app));
    return w.request_layout_node(style::Style{}, std::span<const element::LayoutId>(ids.data(), ids.size()), app);
  });
  return {node, {}};
}

ImageCacheElement::PrepaintState ImageCacheElement::prepaint(const window::GlobalElementId*, element::Bounds,
                                                             RequestLayoutState&, window::Window& window,
                                                             app::App& app) {
  window.with_pushed_image_cache(cache, [&](window::Window& w) {
    for (element::AnyElement& child : children) child.prepaint(w, app);
  });
  return {};
}

void ImageCacheElement::paint(const window::GlobalElementId*, element::Bounds, RequestLayoutState&, PrepaintState&,
                              window::Window& window, app::App& app) {
  window.with_pushed_image_cache(cache, [&](window::Window& w) {
    for (element::AnyElement& child : children) child.paint(w, app);
  });
}

}  // namespace zeph::elements::image_cache

namespace zeph::elements::anchored {

std::pair<element::LayoutId, Anchored::RequestLayoutState> Anchored::request_layout(const window::GlobalElementId*,
                                                                                   window::Window& window,
                                                                                   app::App& app) {
  RequestLayoutState state;
  state.child_layout_ids.reserve(children.size());
  for (element::AnyElement& child : children) state.child_layout_ids.push_back(child.request_layout(window, app));
  style::Style fixed;
  fixed.position = style::Position::Absolute;
  const element::LayoutId node = window.request_layout_node(
      fixed, std::span<const element::LayoutId>(state.child_layout_ids.data(), state.child_layout_ids.size()), app);
  return {node, std::move(state)};
}

Anchored::PrepaintState Anchored::prepaint(const window::GlobalElementId*, element::Bounds bounds,
                                           RequestLayoutState& state, window::Window& window, app::App& app) {
  window.place_anchored(placement, bounds.origin, std::span<element::AnyElement>(children.data(), children.size()),
                        std::span<const element::LayoutId>(state.child_layout_ids.data(), state.child_layout_ids.size()),
                        app);
  return {};
}

void Anchored::paint(const window::GlobalElementId*, element::Bounds, RequestLayoutState&, PrepaintState&,
                     window::Window& window, app::App& app) {
  for (element::AnyElement& child : children) child.paint(window, app);
}

}  // namespace zeph::elements::anchored

namespace zeph::element {

std::pair<LayoutId, Empty::RequestLayoutState> Empty::request_layout(const window::GlobalElementId*,
                                                                    window::Window& window, app::App& app) {
  style::Style none;
  none.display = style::Display::None;
  return {window.request_layout_node(none, {}, app), {}};
}

}  // namespace zeph::element
