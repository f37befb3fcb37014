#pragma once

// What the frame benchmarks draw with: a platform window that forgets its
// pictures, a leaf of 10 x 2 pixels that paints one quad, and a column that
// lays out, prepaints and paints its children. Include it from one file per
// program: it instantiates both elements.

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "zeph/app.hpp"
#include "zeph/element.hpp"
#include "zeph/element/phased_element_impl.hpp"
#include "zeph/platform.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph/style/style.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph_bench {

using zeph::app::App;
using zeph::element::AnyElement;
using zeph::window::Window;

// A platform window that takes the picture and forgets it.
struct NullNativeWindow : zeph::platform::NativeWindow {
  zeph::window::WindowId window_id() const override { return {}; }
  zeph::platform::Bounds bounds() const override { return {}; }
  std::shared_ptr<zeph::scene::SpriteAtlas> texture_atlas() override { return nullptr; }
  void draw_scene(const zeph::scene::Scene& scene) override { benchmark::DoNotOptimize(&scene); }
};

struct Leaf {
  struct RequestLayoutState {};
  struct PrepaintState {};
  std::optional<zeph::window::ElementId> id() const { return std::nullopt; }
  std::pair<zeph::element::LayoutId, RequestLayoutState> request_layout(const zeph::window::GlobalElementId*,
                                                                        Window& window, App& app) {
    zeph::style::Style style;
    style.size.width = zeph::style::Length::pixels(10);
    style.size.height = zeph::style::Length::pixels(2);
    return {window.request_layout_node(style, {}, app), {}};
  }
  PrepaintState prepaint(const zeph::window::GlobalElementId*, zeph::element::Bounds, RequestLayoutState&, Window&,
                         App&) {
    return {};
  }
  void paint(const zeph::window::GlobalElementId*, zeph::element::Bounds bounds, RequestLayoutState&, PrepaintState&,
             Window& window, App&) {
    zeph::scene::Quad quad;
    quad.bounds = bounds;
    quad.content_mask.bounds = {{0, 0}, {100000, 100000}};
    window.next_frame().scene.insert_primitive(quad);
  }
};

struct Column {
  struct RequestLayoutState {
    std::vector<zeph::element::LayoutId> children;
  };
  struct PrepaintState {};
  std::vector<AnyElement> children;
  // Paints the children inside one scene layer: they share its draw order
  // and skip the scene's bounds-tree search.
  bool layered = false;
  std::optional<zeph::window::ElementId> id() const { return std::nullopt; }
  std::pair<zeph::element::LayoutId, RequestLayoutState> request_layout(const zeph::window::GlobalElementId*,
                                                                        Window& window, App& app) {
    RequestLayoutState state;
    state.children.reserve(children.size());
    for (AnyElement& child : children) state.children.push_back(child.request_layout(window, app));
    return {window.request_layout_node(zeph::style::Style{}, state.children, app), std::move(state)};
  }
  PrepaintState prepaint(const zeph::window::GlobalElementId*, zeph::element::Bounds, RequestLayoutState&,
                         Window& window, App& app) {
    for (AnyElement& child : children) child.prepaint(window, app);
    return {};
  }
  void paint(const zeph::window::GlobalElementId*, zeph::element::Bounds bounds, RequestLayoutState&, PrepaintState&,
             Window& window, App& app) {
    if (layered) window.next_frame().scene.push_layer(bounds);
    for (AnyElement& child : children) child.paint(window, app);
    if (layered) window.next_frame().scene.pop_layer();
  }
};

}  // namespace zeph_bench

template class zeph::element::PhasedElement<zeph_bench::Leaf>;
template class zeph::element::PhasedElement<zeph_bench::Column>;
