// Timings of the scene: a text-heavy window inserted and finished, and the
// bounds tree on a grid and on a stack of rectangles.
#include <benchmark/benchmark.h>

#include <random>

#include "zeph/bounds_tree.hpp"
#include "zeph/scene/scene.hpp"

namespace {

using namespace zeph::scene;

Bounds rect(float x, float y, float w, float h) { return Bounds{{x, y}, {w, h}}; }
ContentMask window_mask() { return ContentMask{rect(0, 0, 1600, 1200), {}}; }

// 15,000 glyphs in lines, 3,000 quads, 50 shadows and 10 paths.
void paint_text_window(Scene& scene) {
  const ContentMask mask = window_mask();
  for (int i = 0; i < 3000; ++i) {
    Quad quad;
    quad.bounds = rect(static_cast<float>((i % 30) * 50), static_cast<float>((i / 30) * 12), 48, 11);
    quad.content_mask = mask;
    scene.insert_primitive(quad);
  }
  for (int i = 0; i < 50; ++i) {
    Shadow shadow;
    shadow.bounds = rect(static_cast<float>(i * 30), 600, 28, 28);
    shadow.content_mask = mask;
    scene.insert_primitive(shadow);
  }
  for (int i = 0; i < 15000; ++i) {
    MonochromeSprite glyph;
    glyph.bounds = rect(static_cast<float>((i % 150) * 10), static_cast<float>((i / 150) * 12), 8, 11);
    glyph.content_mask = mask;
    glyph.tile.tile_id = static_cast<std::uint32_t>(i % 90);
    scene.insert_primitive(glyph);
  }
  for (int i = 0; i < 10; ++i) {
    Path path(Point{static_cast<float>(i * 100), 1000});
    path.line_to(Point{static_cast<float>(i * 100 + 50), 1000});
    path.line_to(Point{static_cast<float>(i * 100 + 50), 1050});
    path.line_to(Point{static_cast<float>(i * 100), 1050});
    path.content_mask = mask;
    scene.insert_primitive(std::move(path));
  }
}

void BM_SceneTextWindowInsertAndFinish(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) {
    scene.clear();
    paint_text_window(scene);
    scene.finish();
    benchmark::DoNotOptimize(scene.plan().step_count);
  }
  state.counters["steps"] = static_cast<double>(scene.plan().step_count);
  state.counters["draws"] = static_cast<double>(scene.plan().estimated_draws);
}
BENCHMARK(BM_SceneTextWindowInsertAndFinish)->Unit(benchmark::kMillisecond);

void BM_BoundsTreeGrid(benchmark::State& state) {
  zeph::bounds_tree::BoundsTree tree;
  for (auto _ : state) {
    tree.clear();
    for (int i = 0; i < 10000; ++i) {
      benchmark::DoNotOptimize(tree.insert(rect(static_cast<float>((i % 100) * 12), static_cast<float>((i / 100) * 12), 10, 10)));
    }
  }
}
BENCHMARK(BM_BoundsTreeGrid)->Unit(benchmark::kMicrosecond);

void BM_BoundsTreeStacked(benchmark::State& state) {
  zeph::bounds_tree::BoundsTree tree;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> offset(0, 40);
  std::vector<Bounds> rects;
  for (int i = 0; i < 10000; ++i) rects.push_back(rect(offset(random), offset(random), 200, 200));
  for (auto _ : state) {
    tree.clear();
    for (const auto& bounds : rects) benchmark::DoNotOptimize(tree.insert(bounds));
  }
}
BENCHMARK(BM_BoundsTreeStacked)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
