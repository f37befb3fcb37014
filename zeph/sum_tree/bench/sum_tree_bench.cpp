// from_iter of a million items, and seeks and one-item splices against a
// rebuild, on the keyed test item.

#include <benchmark/benchmark.h>

#include <vector>

#include "../tests/test_items.hpp"
#include "zeph/sum_tree/cursor.hpp"

namespace {

using namespace zeph::sum_tree;
using namespace zeph::sum_tree::test_items;

const Cx cx;

void FromIterMillion(benchmark::State& state) {
  std::vector<KeyItem> items = numbered(0, 1'000'000);
  for (auto _ : state) {
    Tree tree = Tree::from_iter(items, cx);
    benchmark::DoNotOptimize(tree.summary());
  }
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(FromIterMillion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
