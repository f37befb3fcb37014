// Benchmarks of element drawing: a frame's worth of small values placed in
// the element arena and cleared, against the same values allocated one by
// one; one request-layout, prepaint and paint walk of 5,000 elements; and
// 10,000 uses of existing element states plus one frame switch.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF -DQUARN_WERROR=OFF
//   cmake --build build/bench --target zeph_element_bench && build/bench/zeph/core/zeph_element_bench

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "test_platform.hpp"
#include "zeph/app.hpp"
#include "zeph/element.hpp"
#include "zeph/element/phased_element_impl.hpp"
#include "zeph/layout/layout_engine.hpp"
#include "zeph/style/style.hpp"
#include "zeph/window/element_arena.hpp"
#include "zeph/window/element_state.hpp"
#include "zeph/window/frame_state.hpp"

namespace {

using zeph::element::AnyElement;
using zeph::element::AvailableSpace;

struct Small {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint32_t c = 0;
  ~Small() { benchmark::DoNotOptimize(c); }
};

constexpr int kValuesPerFrame = 100'000;

void BM_ArenaPlaceAndClear(benchmark::State& state) {
  zeph::arena::Arena arena(zeph::arena::kElementArenaChunkSize);
  for (auto _ : state) {
    for (int i = 0; i < kValuesPerFrame; ++i) {
      auto placed = arena.alloc(Small{std::uint64_t(i), 0, 1});
      benchmark::DoNotOptimize(placed.unchecked());
    }
    arena.clear();
  }
  state.SetItemsProcessed(state.iterations() * kValuesPerFrame);
}
BENCHMARK(BM_ArenaPlaceAndClear)->Unit(benchmark::kMillisecond);

void BM_NewAndDelete(benchmark::State& state) {
  std::vector<Small*> frame;
  frame.reserve(kValuesPerFrame);
  for (auto _ : state) {
    for (int i = 0; i < kValuesPerFrame; ++i) {
      frame.push_back(new Small{std::uint64_t(i), 0, 1});
      benchmark::DoNotOptimize(frame.back());
    }
    for (Small* value : frame) delete value;
    frame.clear();
  }
  state.SetItemsProcessed(state.iterations() * kValuesPerFrame);
}
BENCHMARK(BM_NewAndDelete)->Unit(benchmark::kMillisecond);

// A leaf of a fixed size and a container of leaves, as small as elements get.
struct Leaf {
  struct RequestLayoutState {};
  struct PrepaintState {};
  std::optional<zeph::window::ElementId> id() const { return std::nullopt; }
  std::pair<zeph::element::LayoutId, RequestLayoutState> request_layout(const zeph::window::GlobalElementId*,
                                                                        zeph::window::Window& window,
                                                                        zeph::app::App& app) {
    zeph::style::Style style;
    style.size.width = zeph::style::Length::pixels(10);
    style.size.height = zeph::style::Length::pixels(2);
    return {window.request_layout_node(style, {}, app), {}};
  }
  PrepaintState prepaint(const zeph::window::GlobalElementId*, zeph::element::Bounds bounds, RequestLayoutState&,
                         zeph::window::Window&, zeph::app::App&) {
    benchmark::DoNotOptimize(bounds);
    return {};
  }
  void paint(const zeph::window::GlobalElementId*, zeph::element::Bounds, RequestLayoutState&, PrepaintState&,
             zeph::window::Window&, zeph::app::App&) {}
};

struct Column {
  struct RequestLayoutState {
    std::vector<zeph::element::LayoutId> children;
  };
  struct PrepaintState {};
  std::optional<zeph::window::ElementId> element_id;
  std::vector<AnyElement> children;
  std::optional<zeph::window::ElementId> id() const { return element_id; }
  std::pair<zeph::element::LayoutId, RequestLayoutState> request_layout(const zeph::window::GlobalElementId*,
                                                                        zeph::window::Window& window,
                                                                        zeph::app::App& app) {
    RequestLayoutState state;
    state.children.reserve(children.size());
    for (AnyElement& child : children) state.children.push_back(child.request_layout(window, app));
    return {window.request_layout_node(zeph::style::Style{}, state.children, app), std::move(state)};
  }
  PrepaintState prepaint(const zeph::window::GlobalElementId*, zeph::element::Bounds, RequestLayoutState&,
                         zeph::window::Window& window, zeph::app::App& app) {
    for (AnyElement& child : children) child.prepaint(window, app);
    return {};
  }
  void paint(const zeph::window::GlobalElementId*, zeph::element::Bounds, RequestLayoutState&, PrepaintState&,
             zeph::window::Window& window, zeph::app::App& app) {
    for (AnyElement& child : children) child.paint(window, app);
  }
};

}  // namespace

template class zeph::element::PhasedElement<Leaf>;
template class zeph::element::PhasedElement<Column>;

namespace {

struct DrawFixture {
  std::shared_ptr<zeph::testing::TestPlatform> platform = std::make_shared<zeph::testing::TestPlatform>();
  std::shared_ptr<zeph::app::AppCell> cell = zeph::app::App::create(platform);
  zeph::window::Window window;
  DrawFixture() { window.layout_engine = std::make_unique<zeph::layout::LayoutEngine>(); }
};

// 50 columns with ids of 99 leaves each, under one root: 5,000 elements.
void BM_DrawWalkOf5000Elements(benchmark::State& state) {
  DrawFixture f;
  f.cell->update([&](zeph::app::App& app) {
    for (auto _ : state) {
      f.window.layout_engine->clear();
      f.window.next_frame().dispatch_tree.clear();
      auto scope = zeph::window::ElementArenaScope::enter(app.element_arena());
      Column root{zeph::window::ElementId("root"), {}};
      for (std::uint64_t c = 0; c < 50; ++c) {
        Column column{zeph::window::ElementId(c), {}};
        column.children.reserve(99);
        for (int l = 0; l < 99; ++l) column.children.push_back(AnyElement::make(Leaf{}));
        root.children.push_back(AnyElement::make(std::move(column)));
      }
      AnyElement element = AnyElement::make(std::move(root));
      element.prepaint_as_root({0, 0}, {AvailableSpace::definite(1000), AvailableSpace::definite(100000)}, f.window,
                               app);
      element.paint(f.window, app);
      std::move(std::move(scope).exit(app.element_arena())).clear(app);
    }
  });
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_DrawWalkOf5000Elements)->Unit(benchmark::kMillisecond);

// 10,000 existing states used once each, then the frame switch that carries
// them into the next frame.
void BM_ElementStateUsesAndFrameSwitch(benchmark::State& state) {
  zeph::window::Window window;
  std::vector<zeph::window::GlobalElementId> paths;
  for (std::uint64_t i = 0; i < 10'000; ++i) {
    paths.push_back(zeph::window::GlobalElementId{zeph::window::ElementId("list"), zeph::window::ElementId(i)});
  }
  auto use_all = [&] {
    for (const auto& path : paths) {
      window.with_element_state<int>(path, [](std::optional<int> kept, zeph::window::Window&) {
        return std::pair(0, kept.value_or(0) + 1);
      });
    }
  };
  use_all();
  window.element_states.finish_frame();
  for (auto _ : state) {
    use_all();
    window.element_states.finish_frame();
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_ElementStateUsesAndFrameSwitch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
