// Benchmarks of input dispatch: one pointer move over a frame of 2,000 hit
// regions and 2,000 pointer listeners (hit test, pointer shape, both passes,
// pointer watchers), and one key press resolved against 300 bindings and
// routed to its action.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF -DQUARN_WERROR=OFF
//   cmake --build build/bench --target zeph_input_bench && build/bench/zeph/core/zeph_input_bench

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "test_platform.hpp"
#include "zeph/action.hpp"
#include "zeph/app.hpp"
#include "zeph/interactive.hpp"
#include "zeph/keymap.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"

namespace {

using zeph::app::App;
using zeph::app::DispatchPhase;
using zeph::interactive::InputPayload;
using zeph::window::Window;

struct BenchAction : zeph::action::UnitAction<BenchAction> {
  static constexpr std::string_view action_name = "bench::Input";
};

struct Fixture {
  std::shared_ptr<zeph::testing::TestPlatform> platform = std::make_shared<zeph::testing::TestPlatform>();
  std::shared_ptr<zeph::app::AppCell> cell = App::create(platform);
  zeph::window::WindowId id;
  Fixture() {
    cell->update([&](App& app) { id = app.insert_window(zeph::testing::make_window(app)); });
  }
  template <class F>
  void with_window(F&& f) {
    cell->update([&](App& app) {
      (void)app.update_window_id(id, [&](zeph::view::AnyView, Window& w, App& a) { f(w, a); });
    });
  }
};

void BM_PointerMoveOver2000RegionsAndListeners(benchmark::State& state) {
  Fixture f;
  long calls = 0;
  f.with_window([&](Window& w, App&) {
    *w.pointer_present->borrow_mut() = true;
    auto& frame = w.rendered_frame();
    for (int i = 0; i < 2000; ++i) {
      const float x = static_cast<float>(i % 40) * 20.0f;
      const float y = static_cast<float>(i / 40) * 12.0f;
      zeph::window::HitRegion region = w.register_hit_region({{x, y}, {40, 24}}, 0);
      frame.hit_regions.push_back(region);
      frame.mouse_listeners.emplace_back(zeph::window::MouseListener(
          [&calls, region](InputPayload payload, DispatchPhase, Window& window, App&) {
            if (payload.is<zeph::interactive::PointerMoveEvent>() && region.is_hovered(window)) ++calls;
          }));
    }
    w.next_frame().hit_regions.clear();
  });
  float x = 0;
  for (auto _ : state) {
    x = x >= 790 ? 0 : x + 1;
    f.with_window([&](Window& w, App& app) {
      benchmark::DoNotOptimize(w.dispatch_input(zeph::interactive::PointerMoveEvent{{x, 300}, std::nullopt, {}}, app));
    });
  }
  benchmark::DoNotOptimize(calls);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PointerMoveOver2000RegionsAndListeners)->Unit(benchmark::kMicrosecond);

void BM_KeyPressAgainst300Bindings(benchmark::State& state) {
  Fixture f;
  long handled = 0;
  f.with_window([&](Window& w, App&) {
    std::vector<zeph::keymap::KeyBinding> bindings;
    for (int i = 0; i < 300; ++i) {
      const std::string key = std::string(1, static_cast<char>('a' + i % 26));
      // Half of them are two-keystroke bindings behind "ctrl-k".
      const std::string text = std::string(i >= 150 ? "ctrl-k " : "") +
                               (i % 3 == 0 ? "ctrl-" : i % 3 == 1 ? "alt-" : "ctrl-shift-") + key;
      bindings.push_back(*zeph::keymap::KeyBinding::load(text, std::make_unique<BenchAction>()));
    }
    w.shared_keymap->borrow_mut()->add_bindings(std::move(bindings));
    auto& tree = w.rendered_frame().dispatch_tree;
    tree.push_node();
    tree.on_action(zeph::type_identity<BenchAction>(),
                   std::make_shared<const std::function<void(const zeph::action::Action&, DispatchPhase, Window&, App&)>>(
                       [&](const zeph::action::Action&, DispatchPhase, Window&, App&) { ++handled; }));
    tree.pop_node();
  });
  const zeph::platform::Keystroke keystroke = *zeph::platform::Keystroke::parse("ctrl-a");
  for (auto _ : state) {
    f.with_window([&](Window& w, App& app) {
      benchmark::DoNotOptimize(w.dispatch_input(zeph::interactive::KeyPressEvent{keystroke, false, false}, app));
    });
  }
  benchmark::DoNotOptimize(handled);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyPressAgainst300Bindings)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
