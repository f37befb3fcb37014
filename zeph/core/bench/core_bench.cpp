// Benchmarks of the framework core: the entity life cycle, an effect flush
// that reaches many observers, and background tasks spawned and awaited in
// bulk.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF -DQUARN_WERROR=OFF
//   cmake --build build/bench --target zeph_core_bench && build/bench/zeph/core/zeph_core_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "test_platform.hpp"
#include "zeph/app.hpp"

namespace {

using zeph::app::App;
using zeph::app::AppCell;
using zeph::app::Entity;
using zeph::app::context::Context;
using zeph_scheduler::executor::Async;
using zeph_scheduler::executor::Task;

struct Counter {
  long value = 0;
};

struct Fixture {
  std::shared_ptr<zeph::testing::TestPlatform> platform;
  std::shared_ptr<AppCell> cell;
  explicit Fixture(std::size_t workers = 2)
      : platform(std::make_shared<zeph::testing::TestPlatform>(workers)), cell(App::create(platform)) {}
};

// One entity made, updated once and dropped; its release happens in the
// flush of the same outermost update.
void BM_EntityCreateUpdateDrop(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    f.cell->update([](App& app) {
      auto entity = app.new_entity<Counter>([](auto&) { return Counter{1}; });
      entity.update(app, [](Counter& c, Context<Counter>&) { ++c.value; });
    });
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EntityCreateUpdateDrop);

// An outermost update of a live entity (lease, closure, lease end, flush).
void BM_EntityUpdate(benchmark::State& state) {
  Fixture f;
  auto entity = f.cell->update([](App& app) { return app.new_entity<Counter>([](auto&) { return Counter{}; }); });
  for (auto _ : state) {
    f.cell->update([&](App& app) { entity.update(app, [](Counter& c, Context<Counter>&) { ++c.value; }); });
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EntityUpdate);

// A notification of one entity with `range(0)` observers: one flush that
// calls every observer once.
void BM_EffectFlushWithObservers(benchmark::State& state) {
  Fixture f;
  auto entity = f.cell->update([](App& app) { return app.new_entity<Counter>([](auto&) { return Counter{}; }); });
  long calls = 0;
  std::vector<zeph::subscription::Subscription> subscriptions;
  f.cell->update([&](App& app) {
    for (long i = 0; i < state.range(0); ++i) {
      subscriptions.push_back(app.observe(entity, [&calls](Entity<Counter>, App&) { return ++calls, true; }));
    }
  });
  for (auto _ : state) {
    f.cell->update([&](App& app) { entity.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); }); });
  }
  if (calls != static_cast<long>(state.iterations()) * state.range(0)) state.SkipWithError("observers were missed");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EffectFlushWithObservers)->Arg(1000);

// `range(0)` background tasks spawned from the main thread and awaited there
// by one foreground wait, on max(cores, 2) worker threads.
void BM_SpawnAndAwaitBackgroundTasks(benchmark::State& state) {
  const std::size_t workers = std::max<std::size_t>(std::thread::hardware_concurrency(), 2);
  Fixture f(workers);
  auto background = f.cell->borrow_mut()->background_executor();
  auto foreground = f.cell->borrow_mut()->foreground_executor();
  for (auto _ : state) {
    std::vector<Task<long>> tasks;
    tasks.reserve(static_cast<std::size_t>(state.range(0)));
    for (long i = 0; i < state.range(0); ++i) {
      tasks.push_back(background.spawn([i]() -> Async<long> { co_return i; }));
    }
    long sum = foreground.block(zeph_scheduler::Future<long>([](std::vector<Task<long>> all) -> Async<long> {
      long total = 0;
      for (auto& task : all) total += co_await task;
      co_return total;
    }(std::move(tasks))));
    benchmark::DoNotOptimize(sum);
    if (sum != state.range(0) * (state.range(0) - 1) / 2) state.SkipWithError("a task result was lost");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SpawnAndAwaitBackgroundTasks)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
