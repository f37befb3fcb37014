// Benchmarks of the engine's flex and grid algorithms and of its
// incrementality: one computation of a 2,000-item wrapping flex container and
// of a 40 x 40 grid (every cache emptied first), and recomputations of a
// 5,000-node tree of every container kind after one leaf change each, with
// the nodes visited and recomputed per recomputation. (That a steady-state
// computation allocates nothing is checked by the allocation test program.)
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF -DQUARN_WERROR=OFF
//   cmake --build build/bench --target zeph_layout_engine_bench && build/bench/zeph/core/zeph_layout_engine_bench

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "layout_items.hpp"
#include "layout_mixed_tree.hpp"

namespace {

namespace engine = zeph::layout::engine;
using engine::AvailableSpace;
using engine::LayoutTree;
using engine::NodeContext;
using engine::NodeId;
using engine::Size;
using engine::Style;
using engine::testing::Items;
using engine::testing::lp;
using engine::testing::px;

constexpr auto measure = [](Size<std::optional<float>> known, Size<AvailableSpace> space, NodeId node,
                            NodeContext* context, const Style& style) {
  return engine::testing::measure_items(known, space, node, context, style);
};

NodeId measured_leaf(LayoutTree& tree, int seed) {
  auto items = std::make_unique<Items>();
  for (int i = 0; i < 1 + seed % 3; ++i) items->widths.push_back(static_cast<float>(10 + (seed * 11 + i * 17) % 50));
  Style s;
  s.padding = {lp(2), lp(2), lp(1), lp(1)};
  return tree.new_leaf_with_context(s, std::move(items));
}

// Empties every cache: each leaf's style is set again, which marks it and
// its ancestors.
void forget_everything(LayoutTree& tree, const std::vector<NodeId>& leaves) {
  for (NodeId leaf : leaves) tree.set_style(leaf, tree.style(leaf));
}

void compute_cold(benchmark::State& state, LayoutTree& tree, NodeId root, const std::vector<NodeId>& leaves,
                  Size<AvailableSpace> space) {
  std::uint64_t measure_calls = 0;
  std::uint64_t computes = 0;
  auto counting = [&measure_calls](Size<std::optional<float>> known, Size<AvailableSpace> s, NodeId node,
                                   NodeContext* context, const Style& style) {
    ++measure_calls;
    return measure(known, s, node, context, style);
  };
  for (auto _ : state) {
    state.PauseTiming();
    forget_everything(tree, leaves);
    state.ResumeTiming();
    tree.compute_layout(root, space, counting);
    benchmark::DoNotOptimize(tree.layout(root));
    ++computes;
  }
  state.counters["measure_calls_per_leaf"] =
      static_cast<double>(measure_calls) / static_cast<double>(computes * leaves.size());
}

void BM_WrappingFlex2000Items(benchmark::State& state) {
  LayoutTree tree;
  std::vector<NodeId> leaves;
  for (int i = 0; i < 2000; ++i) leaves.push_back(measured_leaf(tree, i));
  Style row;
  row.display = engine::Display::Flex;
  row.flex_wrap = engine::FlexWrap::Wrap;
  row.gap = {lp(4), lp(2)};
  row.align_content = engine::AlignContent::SpaceBetween;
  row.size.width = px(1280);
  const NodeId root = tree.new_with_children(row, leaves);
  compute_cold(state, tree, root, leaves, {AvailableSpace::definite(1280), AvailableSpace::max_content()});
}
BENCHMARK(BM_WrappingFlex2000Items)->Unit(benchmark::kMillisecond);

void BM_Grid40x40(benchmark::State& state) {
  LayoutTree tree;
  std::vector<NodeId> leaves;
  for (int i = 0; i < 1600; ++i) leaves.push_back(measured_leaf(tree, i));
  Style grid;
  grid.display = engine::Display::Grid;
  grid.grid_template_columns = engine::TrackRepeat{40, engine::TrackMin::MinContent, engine::TrackMax::OneFraction};
  grid.grid_template_rows = engine::TrackRepeat{40, engine::TrackMin::Zero, engine::TrackMax::MaxContent};
  grid.gap = {lp(2), lp(2)};
  const NodeId root = tree.new_with_children(grid, leaves);
  compute_cold(state, tree, root, leaves, {AvailableSpace::definite(2400), AvailableSpace::max_content()});
}
BENCHMARK(BM_Grid40x40)->Unit(benchmark::kMillisecond);

// 100 recomputations per iteration, each after one leaf's padding moved
// (the leaf keeps its size, so only its ancestor chain is laid out again).
void BM_MixedTree5000OneLeafChanged(benchmark::State& state) {
  LayoutTree tree;
  const engine::testing::MixedTree mixed = engine::testing::build_mixed_tree(tree, 5000);
  const Size<AvailableSpace> space{AvailableSpace::definite(1400), AvailableSpace::definite(900)};
  tree.compute_layout(mixed.root, space, measure);
  engine::ComputeProbe probe;
  tree.set_compute_probe(&probe);
  std::size_t next = 0;
  std::uint64_t recomputes = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      const NodeId leaf = mixed.leaves[next].id;
      next = (next + 37) % mixed.leaves.size();
      Style s = tree.style(leaf);
      const bool shifted = s.padding.left == lp(1);
      s.padding.left = lp(shifted ? 2 : 1);
      s.padding.right = lp(shifted ? 2 : 3);
      tree.set_style(leaf, s);
      tree.compute_layout(mixed.root, space, measure);
      ++recomputes;
    }
  }
  tree.set_compute_probe(nullptr);
  state.counters["nodes"] = static_cast<double>(mixed.nodes);
  state.counters["visits_per_recompute"] = static_cast<double>(probe.visits) / static_cast<double>(recomputes);
  state.counters["misses_per_recompute"] = static_cast<double>(probe.misses) / static_cast<double>(recomputes);
}
BENCHMARK(BM_MixedTree5000OneLeafChanged)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
