// Timings of the paint operations: quads painted through the window in
// device pixels, styled boxes painted through `Style::paint_fragments`, and
// one box with every decoration.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF -DQUARN_WERROR=OFF
//   cmake --build build/bench --target zeph_paint_bench && build/bench/zeph/core/zeph_paint_bench

#include <benchmark/benchmark.h>

#include "zeph/scene/scene.hpp"
#include "zeph/style/style.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph/window/paint.hpp"

namespace {

using zeph::scene::Background;
using zeph::scene::Hsla;
using zeph::style::AbsoluteLength;
using zeph::style::BoxShadow;
using zeph::style::Edges;
using zeph::style::Style;
using zeph::window::Window;

const Hsla kFill{0.6f, 0.5f, 0.5f, 1.0f};
const Hsla kEdge{0.1f, 0.8f, 0.4f, 1.0f};

// Cells of a 1280 x 800 window at scale 2, `count` of them, row by row and
// again from the top once the window is full (10 x 8 pixels each, so one
// pass holds 12,800).
zeph::scene::Bounds cell(std::size_t i) {
  const std::size_t at = i % 12'800;
  return {{float(at % 128) * 10 + 0.25f, float(at / 128) * 8 + 0.5f}, {9.5f, 7.25f}};
}

Window& window_at_scale_2() {
  static Window window;
  window.viewport_size = {1280, 800};
  window.scale_factor = 2;
  return window;
}

// 100,000 `paint_quad` calls: filled quads with a border into one scene.
// With argument 1 they are painted inside one scene layer, so they share
// its draw order and the figure is the paint operation's own work; without
// it every quad also searches the scene's bounds tree for its order.
void BM_PaintQuad100k(benchmark::State& state) {
  Window& window = window_at_scale_2();
  const bool layered = state.range(0) != 0;
  zeph::window::QuadSpec quad;
  quad.background = Background::solid_color(kFill);
  quad.border_color = Background::solid_color(kEdge);
  quad.border_widths = zeph::scene::Edges::all(1);
  quad.corner_radii = {2, 2, 2, 2};
  for (auto _ : state) {
    window.next_frame().scene.clear();
    if (layered) window.next_frame().scene.push_layer({{0, 0}, {2560, 1600}});
    for (std::size_t i = 0; i < 100'000; ++i) {
      quad.bounds = cell(i);
      window.paint_quad(quad);
    }
    if (layered) window.next_frame().scene.pop_layer();
    benchmark::DoNotOptimize(window.next_frame().scene.quads().data());
  }
  state.counters["quads"] = double(window.next_frame().scene.quads().size());
}
BENCHMARK(BM_PaintQuad100k)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The box a list row or a button paints: background, border, radii.
Style typical_box() {
  Style style;
  style.background = Background::solid_color(kFill);
  style.border_color = Background::solid_color(kEdge);
  style.border_widths = Edges<AbsoluteLength>::all(AbsoluteLength::pixels(1));
  const auto r = AbsoluteLength::rems(0.25f);
  style.corner_radii = {r, r, r, r};
  return style;
}

Style fully_decorated() {
  Style style = typical_box();
  style.box_shadows = {BoxShadow{.color = Background::solid_color({0, 0, 0, 0.3f}), .offset = {0, 2}, .blur_radius = 6},
                       BoxShadow{.color = Background::solid_color(kEdge), .blur_radius = 3, .inset = true}};
  style.outline_width = 2;
  style.ring_width = 1;
  style.ring_color = Background::solid_color(kEdge);
  style.backdrop_blur = {8};
  style.blur = {2};
  style.opacity = 0.9f;
  return style;
}

// 10,000 styled boxes, each with an empty content closure; argument 1
// paints them inside one layer as above.
void BM_PaintFragments10kBoxes(benchmark::State& state) {
  Window& window = window_at_scale_2();
  const Style style = typical_box();
  const bool layered = state.range(0) != 0;
  for (auto _ : state) {
    window.next_frame().scene.clear();
    if (layered) window.next_frame().scene.push_layer({{0, 0}, {2560, 1600}});
    for (std::size_t i = 0; i < 10'000; ++i) style.paint_fragments(cell(i), window, [](Window&) {});
    if (layered) window.next_frame().scene.pop_layer();
    benchmark::DoNotOptimize(window.next_frame().scene.quads().data());
  }
  state.counters["scene operations"] = double(window.next_frame().scene.paint_operations().size());
}
BENCHMARK(BM_PaintFragments10kBoxes)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// One box with every decoration: outer and inset shadows, outline, backdrop
// blur, blur layer, background, ring and border.
void BM_FullyDecoratedBox(benchmark::State& state) {
  Window& window = window_at_scale_2();
  const Style style = fully_decorated();
  for (auto _ : state) {
    window.next_frame().scene.clear();
    style.paint_fragments({{100, 100}, {240, 120}}, window, [](Window&) {});
  }
  state.counters["scene operations"] = double(window.next_frame().scene.paint_operations().size());
}
BENCHMARK(BM_FullyDecoratedBox)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
