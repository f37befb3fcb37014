// Timings of laid-out text as the framework uses it: documents laid out
// cold, from the paragraph cache and reflowed at a new width, and list rows
// of two runs laid out through a window's line layout cache and painted into
// its scene, in a warm and in a cold frame.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF -DQUARN_WERROR=OFF
//   cmake --build build/bench --target zeph_text_document_bench && build/bench/zeph/text/zeph_text_document_bench

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "zeph/scene/scene.hpp"
#include "zeph/text/engine_text_system.hpp"
#include "zeph/text_system.hpp"
#include "zeph/text_system/line_painting.hpp"
#include "zeph/text_system/window_text_system.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph_ce_linux/linux/headless/atlas.hpp"

namespace {

namespace ts = zeph::text_system;
using zeph::text::EngineTextSystem;
using zeph::text::ValidatedDocument;

ts::FontData font_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return ts::FontData::owned(
      std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

std::shared_ptr<EngineTextSystem> dejavu() {
  auto text = std::make_shared<EngineTextSystem>(true, "DejaVu Sans");
  text->with_fallbacks(zeph::text::linux_fallback_families());
  if (!text->register_fonts({font_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")})) std::abort();
  return text;
}

// Row `i`: 40 characters, distinct for every i, like the entries of a list.
std::string row_text(std::size_t i) {
  std::string text = "Project " + std::to_string(i) + " - opened with editor 2024.3";
  text.resize(40, '.');
  return text;
}

// A row in two runs: a name and a dimmer detail.
ValidatedDocument row(std::size_t i, std::optional<float> width) {
  ValidatedDocument document;
  document.text = row_text(i);
  zeph::text::DocumentRun name;
  name.length = 12;
  name.shaping.font.family = "DejaVu Sans";
  name.paint.color = {0, 0, 0.1f, 1};
  zeph::text::DocumentRun detail = name;
  detail.length = document.text.size() - name.length;
  detail.paint.color = {220, 0.1f, 0.45f, 1};
  document.runs = {name, detail};
  document.font_size = 14.0f;
  document.wrap.width = width;
  return document;
}

// Both caches hold 512 entries (first in, first out), so 1,000 distinct rows
// never all hit: the warm cases lay out the 500 most recent rows twice.
constexpr std::size_t kRows = 1'000;
constexpr std::size_t kWarmRows = 500;

// 1,000 distinct rows with both caches empty: shaping and line breaking.
void BM_LayoutDocument1000RowsCold(benchmark::State& state) {
  auto text = dejavu();
  std::vector<ValidatedDocument> rows;
  for (std::size_t i = 0; i < kRows; ++i) rows.push_back(row(i, 300.0f));
  for (auto _ : state) {
    state.PauseTiming();
    // Registering no fonts empties both caches.
    if (!text->register_fonts({})) std::abort();
    state.ResumeTiming();
    for (const auto& document : rows) benchmark::DoNotOptimize(text->layout_document(document));
  }
  state.counters["shapings"] = double(text->layout_work().shapings) / double(state.iterations());
}
BENCHMARK(BM_LayoutDocument1000RowsCold)->Unit(benchmark::kMillisecond);

// 1,000 layouts served by the paragraph cache: no shaping, no breaking.
void BM_LayoutDocument1000RowsFromTheParagraphCache(benchmark::State& state) {
  auto text = dejavu();
  std::vector<ValidatedDocument> rows;
  for (std::size_t i = 0; i < kWarmRows; ++i) rows.push_back(row(i, 300.0f));
  for (const auto& document : rows) benchmark::DoNotOptimize(text->layout_document(document));
  const auto before = text->layout_work();
  for (auto _ : state) {
    for (int twice = 0; twice < 2; ++twice)
      for (const auto& document : rows) benchmark::DoNotOptimize(text->layout_document(document));
  }
  state.counters["shapings"] = double(text->layout_work().shapings - before.shapings);
  state.counters["line breaks"] = double(text->layout_work().line_breaks - before.line_breaks);
}
BENCHMARK(BM_LayoutDocument1000RowsFromTheParagraphCache)->Unit(benchmark::kMillisecond);

// 1,000 layouts at a width not seen before: lines break again over the
// shaping cache's results. Three widths in turn, 500 rows each, so the
// paragraph cache never holds the width asked for.
void BM_LayoutDocument1000RowsReflowed(benchmark::State& state) {
  auto text = dejavu();
  std::vector<std::vector<ValidatedDocument>> widths;
  for (float width : {300.0f, 240.0f, 180.0f}) {
    std::vector<ValidatedDocument> rows;
    for (std::size_t i = 0; i < kWarmRows; ++i) rows.push_back(row(i, width));
    widths.push_back(std::move(rows));
  }
  for (const auto& rows : widths)
    for (const auto& document : rows) benchmark::DoNotOptimize(text->layout_document(document));
  const auto before = text->layout_work();
  std::size_t turn = 0;
  for (auto _ : state) {
    for (int twice = 0; twice < 2; ++twice, ++turn)
      for (const auto& document : widths[turn % 3]) benchmark::DoNotOptimize(text->layout_document(document));
  }
  state.counters["shapings"] = double(text->layout_work().shapings - before.shapings);
  state.counters["line breaks per iteration"] =
      double(text->layout_work().line_breaks - before.line_breaks) / double(state.iterations());
}
BENCHMARK(BM_LayoutDocument1000RowsReflowed)->Unit(benchmark::kMillisecond);

// A window painting 200 list rows of two runs through its line layout cache.
struct RowWindow {
  std::shared_ptr<EngineTextSystem> engine = dejavu();
  std::shared_ptr<ts::TextSystem> text = std::make_shared<ts::TextSystem>(engine);
  zeph::window::Window window;
  RowWindow() {
    window.viewport_size = {1280, 4'200};
    window.sprite_atlas = zeph_ce_linux::linux::headless::create_headless_atlas();
    window.text_system = std::make_shared<ts::WindowTextSystem>(text);
  }
  void paint_frame() {
    window.next_frame().scene.clear();
    for (std::size_t i = 0; i < 200; ++i) {
      auto layout = window.text_system->line_layouts().layout_document(row(i, 400.0f));
      for (bool pass : {false, true}) {
        auto painted = ts::line::paint_aligned_lines(*layout, ts::line::LineAlignment::Left, std::nullopt,
                                                     layout->lines, pass, {8, 8.0f + float(i) * 20}, 20, window, *text);
        if (!painted) std::abort();
      }
    }
    window.text_system->finish_frame();
  }
};

// Layouts from the frame before and glyphs in the atlas.
void BM_Paint200RowsWarm(benchmark::State& state) {
  RowWindow rows;
  rows.paint_frame();
  rows.paint_frame();
  for (auto _ : state) rows.paint_frame();
  state.counters["glyph sprites"] = double(rows.window.next_frame().scene.monochrome_sprites().size());
}
BENCHMARK(BM_Paint200RowsWarm)->Unit(benchmark::kMicrosecond);

// A window's first frame: empty line layout cache, empty engine caches
// and an empty atlas, so every row is shaped and every glyph rasterized.
void BM_Paint200RowsCold(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto rows = std::make_unique<RowWindow>();
    state.ResumeTiming();
    rows->paint_frame();
    state.PauseTiming();
    rows.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Paint200RowsCold)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
