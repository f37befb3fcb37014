// Benchmarks of whole frames: a forced frame request on a window whose root
// view renders columns of leaves that each paint one quad, from the request
// to the present and the arena clear, with the allocations of each frame.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF -DQUARN_WERROR=OFF
//   cmake --build build/bench --target zeph_frame_bench && build/bench/zeph/core/zeph_frame_bench
//
// With ZEPH_FRAME_BENCH_TRACE set, one frame is drawn before the timing with
// every allocation passing through `allocation_traced`, where a debugger's
// breakpoint shows who allocates:
//   gdb -ex 'break allocation_traced' -ex run --args build/bench/zeph/core/zeph_frame_bench

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "bench_elements.hpp"
#include "test_platform.hpp"
#include "zeph/app.hpp"
#include "zeph/element.hpp"
#include "zeph/window/frame_request.hpp"
#include "zeph/window/frame_state.hpp"

namespace {
std::atomic<std::size_t> allocations{0};
}
volatile bool trace_allocations = false;
extern "C" __attribute__((noinline)) void allocation_traced() { asm volatile(""); }

// Every allocation of the program is counted.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (trace_allocations) allocation_traced();
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using zeph::app::App;
using zeph::element::AnyElement;
using zeph::window::Window;
using zeph_bench::Column;
using zeph_bench::Leaf;
using zeph_bench::NullNativeWindow;

// 50 columns of leaves under one root column: `elements` in all.
void BM_FrameRequestToPresent(benchmark::State& state) {
  const auto elements = static_cast<std::size_t>(state.range(0));
  auto platform = std::make_shared<zeph::testing::TestPlatform>();
  auto cell = App::create(platform);
  std::optional<zeph::window::FrameRequestHandler> handler;
  cell->update([&](App& app) {
    auto window = zeph::testing::make_window(app);
    window->platform_window = std::make_shared<NullNativeWindow>();
    window->viewport_size = {1280, 800};
    window->root_view->render = [elements](Window&, App&) {
      constexpr std::size_t kColumns = 50;
      Column root;
      const std::size_t leaves = elements > kColumns + 1 ? (elements - kColumns - 1) / kColumns : 0;
      if (elements > 1) root.children.reserve(kColumns);
      for (std::size_t c = 0; elements > 1 && c < kColumns; ++c) {
        Column column;
        column.children.reserve(leaves);
        for (std::size_t l = 0; l < leaves; ++l) column.children.push_back(AnyElement::make(Leaf{}));
        root.children.push_back(AnyElement::make(std::move(column)));
      }
      return AnyElement::make(std::move(root));
    };
    handler = zeph::window::FrameRequestHandler::for_window(*window, {}, app.to_async(), std::nullopt);
    handler->window = zeph::window::AnyWindowHandle{app.insert_window(std::move(window)), {}};
  });
  // Warm up: the frame records, the scene and the arena reach their sizes.
  for (int i = 0; i < 3; ++i) zeph::window::handle_frame_request(*handler, false, true);
  std::size_t counted = 0;
  if (std::getenv("ZEPH_FRAME_BENCH_TRACE")) {
    trace_allocations = true;
    zeph::window::handle_frame_request(*handler, false, true);
    trace_allocations = false;
  }
  for (auto _ : state) {
    const std::size_t before = allocations.load(std::memory_order_relaxed);
    zeph::window::handle_frame_request(*handler, false, true);
    counted += allocations.load(std::memory_order_relaxed) - before;
  }
  state.counters["allocations per frame"] =
      benchmark::Counter(static_cast<double>(counted) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FrameRequestToPresent)->Arg(1)->Arg(1'000)->Arg(5'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
