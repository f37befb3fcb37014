// The list entry tree's seeks and one-entry splices (allocations counted,
// timed against a rebuild), binding resolution over a 300-binding keymap
// with 8 contexts, and focus handle clones and drops under contention.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "zeph/action.hpp"
#include "zeph/elements/list/entry.hpp"
#include "zeph/key_dispatch.hpp"
#include "zeph/sum_tree/cursor.hpp"

namespace {

std::atomic<std::uint64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace zeph;
using elements::list::Count;
using elements::list::Height;
using elements::list::ListEntry;
using elements::list::ListEntrySummary;
using ListTree = sum_tree::SumTree<ListEntry>;
const elements::list::Context cx;

std::vector<ListEntry> list_entries(std::size_t count) {
  std::vector<ListEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    entries.push_back(ListEntry{elements::list::Measured{{100, static_cast<float>(10 + i % 30)}, std::nullopt}});
  }
  return entries;
}

void ListSeekByCount(benchmark::State& state) {
  ListTree tree = ListTree::from_iter(list_entries(100'000), cx);
  std::mt19937 random(1);
  std::vector<std::uint64_t> targets(100'000);
  for (auto& target : targets) target = random() % 100'000;
  for (auto _ : state) {
    auto cursor = tree.cursor<Count>(cx);
    for (std::uint64_t target : targets) {
      cursor.seek(Count{target}, sum_tree::Bias::Right);
      benchmark::DoNotOptimize(cursor.item());
    }
  }
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(ListSeekByCount)->Unit(benchmark::kMillisecond);

void ListSeekByHeight(benchmark::State& state) {
  ListTree tree = ListTree::from_iter(list_entries(100'000), cx);
  std::mt19937 random(2);
  float total = tree.summary().height;
  std::vector<float> targets(100'000);
  for (auto& target : targets) target = std::uniform_real_distribution<float>(0, total)(random);
  for (auto _ : state) {
    auto cursor = tree.cursor<ListEntrySummary>(cx);
    for (float target : targets) {
      cursor.seek(Height{target}, sum_tree::Bias::Right);
      benchmark::DoNotOptimize(cursor.item());
    }
  }
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(ListSeekByHeight)->Unit(benchmark::kMillisecond);

ListTree splice_one(const ListTree& tree, std::uint64_t at) {
  auto cursor = tree.cursor<Count>(cx);
  ListTree result = cursor.slice(Count{at}, sum_tree::Bias::Right);
  cursor.seek_forward(Count{at + 1}, sum_tree::Bias::Right);
  std::vector<ListEntry> one{ListEntry{elements::list::Unmeasured{}}};
  result.append(ListTree::from_iter(one, cx), cx);
  result.append(cursor.suffix(), cx);
  return result;
}

void ListSpliceOneEntry(benchmark::State& state) {
  ListTree tree = ListTree::from_iter(list_entries(100'000), cx);
  std::uint64_t at = 0;
  std::uint64_t allocated = 0;
  for (auto _ : state) {
    std::uint64_t before = allocations.load();
    ListTree spliced = splice_one(tree, at);
    allocated += allocations.load() - before;
    benchmark::DoNotOptimize(spliced.summary());
    at = (at + 7919) % 100'000;
  }
  state.counters["allocations"] = static_cast<double>(allocated) / static_cast<double>(state.iterations());
  state.counters["height"] = tree.height();
}
BENCHMARK(ListSpliceOneEntry)->Unit(benchmark::kMicrosecond);

void ListRebuild(benchmark::State& state) {
  std::vector<ListEntry> entries = list_entries(100'000);
  for (auto _ : state) {
    ListTree tree = ListTree::from_iter(entries, cx);
    benchmark::DoNotOptimize(tree.summary());
  }
}
BENCHMARK(ListRebuild)->Unit(benchmark::kMicrosecond);

struct BenchAction : action::UnitAction<BenchAction> {
  static constexpr std::string_view action_name = "bench::Action";
};

void MatchBindings(benchmark::State& state) {
  auto shared_keymap = std::make_shared<keymap::KeymapCell>();
  const char* contexts[] = {"Workspace", "Pane", "Editor", "Dock", "Panel", "List", "Row", "TextInput"};
  std::vector<keymap::KeyBinding> bindings;
  for (int i = 0; i < 300; ++i) {
    std::string keystroke = std::string(i % 2 ? "ctrl-" : "alt-") + static_cast<char>('a' + i % 26);
    if (i % 10 == 0) keystroke += " ctrl-s";
    std::string predicate = std::string(contexts[i % 8]) + (i % 3 == 0 ? " > TextInput" : "");
    bindings.push_back(*keymap::KeyBinding::load(keystroke, std::make_unique<BenchAction>(),
                                                   *keymap::ContextPredicate::parse(predicate)));
  }
  shared_keymap->borrow_mut()->add_bindings(std::move(bindings));
  key_dispatch::DispatchTree tree(shared_keymap);
  key_dispatch::DispatchNodeId last = 0;
  for (const char* text : contexts) {
    last = tree.push_node();
    keymap::KeyContext context;
    keymap::KeyContext::parse(text, context);
    tree.set_key_context(context);
  }
  auto path = tree.path_to_node(last);
  std::vector<platform::Keystroke> typed{*platform::Keystroke::parse("ctrl-b")};
  for (auto _ : state) {
    auto match = tree.match_bindings(typed, path);
    benchmark::DoNotOptimize(match.bindings.size());
  }
}
BENCHMARK(MatchBindings)->Unit(benchmark::kMicrosecond);

std::shared_ptr<window::FocusTable> contended_table = std::make_shared<window::FocusTable>();
std::optional<window::FocusHandle> contended_handle;

void FocusHandleCloneAndDrop(benchmark::State& state) {
  if (state.thread_index() == 0) contended_handle = window::FocusHandle::create(contended_table);
  for (auto _ : state) {
    window::FocusHandle clone = *contended_handle;
    benchmark::DoNotOptimize(clone.id());
  }
  if (state.thread_index() == 0) contended_handle.reset();
}
BENCHMARK(FocusHandleCloneAndDrop)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
