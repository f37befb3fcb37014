// Benchmarks of the layout engine and its glue over trees of about 5,000
// nodes: a cold and a warm computation of block and absolute boxes, measure
// calls per leaf in a leaf-heavy tree, bounds cold and cached, and the
// direction pass (a warm computation is the pass plus one cache hit).
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF -DQUARN_WERROR=OFF
//   cmake --build build/bench --target zeph_layout_bench && build/bench/zeph/core/zeph_layout_bench

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "zeph/layout/layout_engine.hpp"
#include "zeph/style/style.hpp"

namespace {

using zeph::layout::AvailableSpace;
using zeph::layout::LayoutEngine;
using zeph::layout::LayoutId;
using zeph::layout::MeasureHost;
namespace engine = zeph::layout::engine;
namespace style = zeph::style;

class Host : public MeasureHost {
 public:
  std::uint8_t direction = 0;
  std::uint8_t bidi = 0;
  std::uint8_t& layout_direction() override { return direction; }
  std::uint8_t& unicode_bidi() override { return bidi; }
  zeph::window::Window& window() override { std::abort(); }
  zeph::app::App& app() override { std::abort(); }
};

struct Tree {
  LayoutEngine engine;
  LayoutId root{};
  std::vector<LayoutId> nodes;
  long measure_calls = 0;
  long leaves = 0;
};

constexpr engine::Size<AvailableSpace> kSpace{AvailableSpace::definite(1280), AvailableSpace::definite(800)};

// 50 sections of 99 boxes: padded blocks with margins, every tenth box
// absolutely placed, every third box holding a measured leaf when asked.
void build(Tree& tree, bool measured_leaves) {
  std::vector<LayoutId> sections;
  for (int s = 0; s < 50; ++s) {
    std::vector<LayoutId> boxes;
    for (int b = 0; b < 99; ++b) {
      style::Style box;
      box.margin.top = style::Length::pixels(static_cast<float>(b % 7));
      box.padding = style::Edges<style::DefiniteLength>::all(style::DefiniteLength::pixels(2));
      if (b % 10 == 0) {
        box.position = style::Position::Absolute;
        box.inset.left = style::Length::of(0.1f);
        box.size = {style::Length::pixels(40), style::Length::pixels(20)};
      }
      LayoutId id;
      if (measured_leaves && b % 3 == 0 && b % 10 != 0) {
        ++tree.leaves;
        id = tree.engine.request_measured_layout(
            box, 16, 1.5f,
            [&tree](engine::Size<std::optional<float>> known, engine::Size<AvailableSpace> space, MeasureHost&) {
              ++tree.measure_calls;
              const float width = known.width ? *known.width : (space.width.is_definite() ? space.width.value : 300);
              return engine::Size<float>{width, 300 / std::max(width, 1.0f) * 16};
            });
      } else {
        box.size.height = box.position == style::Position::Absolute ? box.size.height : style::Length::pixels(12);
        id = tree.engine.request_layout(box, 16, 1.5f, {});
      }
      tree.nodes.push_back(id);
      boxes.push_back(id);
    }
    style::Style section;
    section.padding = style::Edges<style::DefiniteLength>::all(style::DefiniteLength::pixels(4));
    section.direction = s % 5 == 0 ? style::Direction::Auto : style::Direction::Inherit;
    sections.push_back(tree.engine.request_layout(section, 16, 1.5f, boxes));
    tree.nodes.push_back(sections.back());
  }
  tree.root = tree.engine.request_layout(style::Style{}, 16, 1.5f, sections);
  tree.nodes.push_back(tree.root);
}

void BM_ComputeCold(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Tree tree;
    build(tree, false);
    Host host;
    state.ResumeTiming();
    tree.engine.compute_layout(tree.root, kSpace, 0, host, 1.5f);
  }
  state.SetLabel("5,000 block and absolute boxes");
}
BENCHMARK(BM_ComputeCold)->Unit(benchmark::kMicrosecond);

void BM_ComputeWarm(benchmark::State& state) {
  Tree tree;
  build(tree, false);
  Host host;
  tree.engine.compute_layout(tree.root, kSpace, 0, host, 1.5f);
  for (auto _ : state) tree.engine.compute_layout(tree.root, kSpace, 0, host, 1.5f);
  state.SetLabel("same space again: the direction pass and a cache hit");
}
BENCHMARK(BM_ComputeWarm)->Unit(benchmark::kMicrosecond);

void BM_LeafHeavyMeasureCalls(benchmark::State& state) {
  double per_leaf = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Tree tree;
    build(tree, true);
    Host host;
    state.ResumeTiming();
    tree.engine.compute_layout(tree.root, kSpace, 0, host, 1.5f);
    per_leaf = static_cast<double>(tree.measure_calls) / static_cast<double>(tree.leaves);
  }
  state.counters["measure_calls_per_leaf"] = per_leaf;
}
BENCHMARK(BM_LeafHeavyMeasureCalls)->Unit(benchmark::kMicrosecond);

void BM_LayoutBoundsCold(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Tree tree;
    build(tree, false);
    Host host;
    tree.engine.compute_layout(tree.root, kSpace, 0, host, 1.5f);
    state.ResumeTiming();
    for (LayoutId id : tree.nodes) benchmark::DoNotOptimize(tree.engine.layout_bounds(id, 1.5f));
  }
}
BENCHMARK(BM_LayoutBoundsCold)->Unit(benchmark::kMicrosecond);

void BM_LayoutBoundsCached(benchmark::State& state) {
  Tree tree;
  build(tree, false);
  Host host;
  tree.engine.compute_layout(tree.root, kSpace, 0, host, 1.5f);
  for (LayoutId id : tree.nodes) (void)tree.engine.layout_bounds(id, 1.5f);
  for (auto _ : state) {
    for (LayoutId id : tree.nodes) benchmark::DoNotOptimize(tree.engine.layout_bounds(id, 1.5f));
  }
}
BENCHMARK(BM_LayoutBoundsCached)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
