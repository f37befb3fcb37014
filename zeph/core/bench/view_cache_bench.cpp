// A cached view over a subtree of 1,000 elements: a frame that reuses its
// recorded output against one that renders it again (its entity notified),
// with the subtree's quads in the scene's bounds tree (argument 0) and in
// one layer (argument 1).
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF -DQUARN_WERROR=OFF
//   cmake --build build/bench --target zeph_view_cache_bench && build/bench/zeph/core/zeph_view_cache_bench

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "bench_elements.hpp"
#include "test_platform.hpp"
#include "zeph/app/context.hpp"
#include "zeph/view/render.hpp"
#include "zeph/view/view_element.hpp"
#include "zeph/window/frame_request.hpp"

namespace {

using zeph::app::App;
using zeph::element::AnyElement;
using zeph::window::Window;
using zeph_bench::Column;
using zeph_bench::Leaf;

// 20 columns of 49 leaves under one column: 1,000 elements with the root.
// Layered, the leaves' quads share one draw order: what is left is the
// view machinery and the elements, without the scene's bounds-tree search
// (which grows with a long column of quads).
struct Panel {
  std::shared_ptr<std::size_t> renders = std::make_shared<std::size_t>(0);
  bool layered = false;
  AnyElement render(Window&, zeph::app::context::Context<Panel>&) {
    ++*renders;
    Column root;
    root.layered = layered;
    root.children.reserve(20);
    for (int c = 0; c < 20; ++c) {
      Column column;
      column.children.reserve(49);
      for (int l = 0; l < 49; ++l) column.children.push_back(AnyElement::make(Leaf{}));
      root.children.push_back(AnyElement::make(std::move(column)));
    }
    return AnyElement::make(std::move(root));
  }
};

struct CachedPanelWindow {
  std::shared_ptr<zeph::testing::TestPlatform> platform = std::make_shared<zeph::testing::TestPlatform>();
  std::shared_ptr<zeph::app::AppCell> cell = App::create(platform);
  std::optional<zeph::window::FrameRequestHandler> handler;
  zeph::app::Entity<Panel> panel;
  zeph::window::WindowId id;

  explicit CachedPanelWindow(bool layered) {
    cell->update([&](App& app) {
      panel = app.new_entity<Panel>([&](auto&) { return Panel{std::make_shared<std::size_t>(0), layered}; });
      auto window = zeph::testing::make_window(app);
      window->platform_window = std::make_shared<zeph_bench::NullNativeWindow>();
      window->viewport_size = {1280, 800};
      window->root_view->render = [view = panel](Window&, App&) {
        zeph::style::StyleRefinement cache_style;
        cache_style.size.width = zeph::style::Length::pixels(1000);
        cache_style.size.height = zeph::style::Length::pixels(700);
        Column root;
        root.children.push_back(AnyElement::make(zeph::view::ViewElement(zeph::view::entity_view(view), cache_style)));
        return AnyElement::make(std::move(root));
      };
      handler = zeph::window::FrameRequestHandler::for_window(*window, {}, app.to_async(), std::nullopt);
      id = app.insert_window(std::move(window));
      handler->window = zeph::window::AnyWindowHandle{id, {}};
    });
  }
  // A frame of a window only marked dirty: the root renders, the panel is
  // reused unless something it read changed.
  void frame() {
    cell->update([&](App& app) {
      (void)app.update_window_id(id, [](zeph::view::AnyView, Window& w, App&) { w.invalidator->set_dirty(true); });
    });
    zeph::window::handle_frame_request(*handler, false, false);
  }
  std::size_t renders() {
    return cell->update([&](App& app) { return *app.read_entity(panel).renders; });
  }
};

void BM_CachedViewReuseFrame(benchmark::State& state) {
  CachedPanelWindow window(state.range(0) != 0);
  for (int i = 0; i < 3; ++i) window.frame();
  const std::size_t before = window.renders();
  for (auto _ : state) window.frame();
  if (window.renders() != before) std::abort();  // a reuse frame renders nothing
}
BENCHMARK(BM_CachedViewReuseFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CachedViewFreshRender(benchmark::State& state) {
  CachedPanelWindow window(state.range(0) != 0);
  for (int i = 0; i < 3; ++i) window.frame();
  const std::size_t before = window.renders();
  for (auto _ : state) {
    window.cell->update([&](App& app) { app.notify(window.panel.entity_id()); });
    window.frame();
  }
  if (window.renders() - before != static_cast<std::size_t>(state.iterations())) std::abort();  // every frame renders the panel
}
BENCHMARK(BM_CachedViewFreshRender)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
