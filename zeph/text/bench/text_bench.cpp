// Timings of the text system: rasterizing, paint keys, font resolution,
// the collection's construction, shaping and itemisation (each against the
// bare library call where there is one), and the paragraph engine's
// breaking and queries:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/release --target zeph_text_bench && build/release/zeph/text/zeph_text_bench
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zeph/text/engine.hpp"
#include "zeph/text/engine_layout.hpp"
#include "zeph/text/engine_text_system.hpp"
#include "zeph/text/paragraph.hpp"

namespace {

namespace ts = zeph::text_system;
namespace engine = zeph::text::engine;
using zeph::text::CaretAffinity;
using zeph::text::EngineLayout;
using zeph::text::EngineTextSystem;
using zeph::text::TextRange;

const std::filesystem::path kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::filesystem::path kEmoji = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

ts::FontData font_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return ts::FontData::owned(std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

// A text system over DejaVu Sans (and, when asked, the colour emoji face).
std::shared_ptr<EngineTextSystem> text_system(bool with_emoji) {
  auto text = std::make_shared<EngineTextSystem>(true, "DejaVu Sans");
  text->with_fallbacks(zeph::text::linux_fallback_families());
  std::vector<ts::FontData> fonts{font_file(kDejaVuSans)};
  if (with_emoji) fonts.push_back(font_file(kEmoji));
  if (!text->register_fonts(std::move(fonts))) std::abort();
  return text;
}

EngineTextSystem& sans() {
  static auto text = text_system(false);
  return *text;
}

EngineTextSystem& sans_and_emoji() {
  static auto text = text_system(true);
  return *text;
}

ts::FontDescriptor family(const std::string& name) {
  ts::FontDescriptor font;
  font.family = name;
  return font;
}

engine::ShapingRequest request_for(const std::string& text, float size = 16.0f) {
  engine::ShapingRequest request;
  request.text = text;
  request.font_size = size;
  engine::ShapingStyle style;
  style.families = {"DejaVu Sans"};
  request.ranges.push_back({0, text.size(), style, engine::Brush{0}});
  return request;
}

std::string repeated(const std::string& piece, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += piece;
  return text;
}

const std::string kLatin = "The quick brown fox jumps over the lazy dog, again and again. ";
const std::string kHebrew = "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD \u05DE\u05D4 \u05E9\u05DC\u05D5\u05DE\u05DA ";
const std::string kEmojiText = "\U0001F600 \U0001F44D\U0001F3FD \U0001F468\u200D\U0001F469\u200D\U0001F467 ok ";

// --- Rasterizing: 2,000 DejaVu glyphs per iteration. ---

void BM_Rasterize2000Glyphs(benchmark::State& state) {
  const auto kind = static_cast<std::uint8_t>(state.range(0));
  const auto scale = static_cast<float>(state.range(1));
  auto& text = sans();
  const ts::FontId font = *text.resolve_font(family("DejaVu Sans"));
  for (auto _ : state) {
    for (std::uint32_t glyph = 1; glyph <= 2000; ++glyph) {
      ts::GlyphRasterParams params;
      params.font = font;
      params.glyph = ts::GlyphId{glyph};
      params.font_size = 16.0f;
      params.scale_factor = scale;
      params.paint_key.raster_kind = kind;
      benchmark::DoNotOptimize(text.rasterize_glyph(params));
    }
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_Rasterize2000Glyphs)->Args({0, 1})->Args({0, 2})->Args({1, 1})->Args({1, 2})->Unit(benchmark::kMillisecond);

void BM_FreeTypeBare2000Glyphs(benchmark::State& state) {
  const auto scale = static_cast<FT_F26Dot6>(state.range(0));
  FT_Library library = nullptr;
  FT_Init_FreeType(&library);
  FT_Face face = nullptr;
  FT_New_Face(library, kDejaVuSans.c_str(), 0, &face);
  FT_Set_Char_Size(face, 16 * 64 * scale, 0, 72, 72);
  for (auto _ : state) {
    for (FT_UInt glyph = 1; glyph <= 2000; ++glyph) {
      FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT);
      FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
      benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    }
  }
  state.SetItemsProcessed(state.iterations() * 2000);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeTypeBare2000Glyphs)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// --- Paint keys and font resolution. ---

void BM_PaintKeyHit(benchmark::State& state) {
  auto& text = sans();
  const ts::FontId font = *text.resolve_font(family("DejaVu Sans"));
  ts::GlyphPaintRequest request{{0.2f, 0.4f, 0.6f, 1.0f}, font, ts::GlyphId{36}, 2, 0};
  text.glyph_paint_key(request);
  for (auto _ : state) benchmark::DoNotOptimize(text.glyph_paint_key(request));
}
BENCHMARK(BM_PaintKeyHit);

void BM_ResolveFontWarm(benchmark::State& state) {
  auto& text = sans();
  const auto font = family("DejaVu Sans");
  text.resolve_font(font);
  for (auto _ : state) benchmark::DoNotOptimize(text.resolve_font(font));
}
BENCHMARK(BM_ResolveFontWarm);

void BM_BuildWithSystemFonts(benchmark::State& state) {
  for (auto _ : state) {
    EngineTextSystem text(false, "DejaVu Sans");
    benchmark::DoNotOptimize(text.font_family_names().size());
  }
}
BENCHMARK(BM_BuildWithSystemFonts)->Unit(benchmark::kMillisecond)->Iterations(5);

// --- Shaping 10 KB against HarfBuzz alone, and itemisation. ---

const std::string& mixed_10kb() {
  static const std::string text = repeated(kLatin + kHebrew + kEmojiText, 10 * 1024);
  return text;
}

void BM_Shape10KB(benchmark::State& state) {
  auto& text = sans_and_emoji();
  std::size_t i = 0;
  for (auto _ : state) {
    // A size of its own each time, so the shaping cache never answers.
    benchmark::DoNotOptimize(engine::shape(text, request_for(mixed_10kb(), 16.0f + static_cast<float>(i++ % 4096) / 4096.0f)));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(mixed_10kb().size()));
}
BENCHMARK(BM_Shape10KB)->Unit(benchmark::kMillisecond);

void BM_RawHbShape10KB(benchmark::State& state) {
  // One face, one direction, one buffer: the shaper's own floor.
  hb_blob_t* blob = hb_blob_create_from_file(kDejaVuSans.c_str());
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_font_set_scale(font, 16 * 64, 16 * 64);
  for (auto _ : state) {
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, mixed_10kb().data(), static_cast<int>(mixed_10kb().size()), 0, -1);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    benchmark::DoNotOptimize(hb_buffer_get_length(buffer));
    hb_buffer_destroy(buffer);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(mixed_10kb().size()));
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}
BENCHMARK(BM_RawHbShape10KB)->Unit(benchmark::kMillisecond);

void BM_Itemize10KB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(engine::itemize(mixed_10kb()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(mixed_10kb().size()));
}
BENCHMARK(BM_Itemize10KB)->Unit(benchmark::kMillisecond);

// --- The paragraph engine. ---

engine::LayoutSettings wrapped_at(float width) {
  engine::LayoutSettings settings;
  settings.wrap.width = width;
  return settings;
}

const engine::ShapedText& shaped_100kb() {
  static const engine::ShapedText shaped = *engine::shape(sans(), request_for(repeated(kLatin, 100 * 1024)));
  return shaped;
}

void BM_Break100KBAt300px(benchmark::State& state) {
  const std::string text = repeated(kLatin, 100 * 1024);
  const auto& shaped = shaped_100kb();
  std::size_t lines = 0;
  for (auto _ : state) {
    auto paragraph = engine::Paragraph::layout(shaped, text, wrapped_at(300.0f));
    lines = paragraph.lines().size();
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Break100KBAt300px)->Unit(benchmark::kMillisecond);

std::shared_ptr<const EngineLayout> layout_10k() {
  static auto layout = [] {
    const std::string text = repeated(kLatin, 10000).substr(0, 10000);
    return std::make_shared<const EngineLayout>(
        engine::Paragraph::layout(*engine::shape(sans(), request_for(text)), text, wrapped_at(300.0f)));
  }();
  return layout;
}

// 100,000 points per iteration: the time per query is the iteration time / 100,000.
void BM_ClusterAtPoint100k(benchmark::State& state) {
  const auto& paragraph = layout_10k()->layout();
  std::mt19937 random(7);
  std::uniform_real_distribution<float> x(-10.0f, 320.0f);
  std::uniform_real_distribution<float> y(-10.0f, paragraph.height() + 10.0f);
  std::vector<std::pair<float, float>> points(100000);
  for (auto& point : points) point = {x(random), y(random)};
  for (auto _ : state) {
    for (const auto& [px, py] : points) benchmark::DoNotOptimize(paragraph.cluster_at_point(px, py));
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ClusterAtPoint100k)->Unit(benchmark::kMillisecond);

// A fresh layout each time: its first visual move builds the caret stops
// and graphemes of 10,000 characters.
void BM_FirstQueryOf10kChars(benchmark::State& state) {
  const auto& paragraph = layout_10k()->layout();
  for (auto _ : state) {
    state.PauseTiming();
    auto layout = std::make_shared<const EngineLayout>(paragraph);
    state.ResumeTiming();
    benchmark::DoNotOptimize(layout->visual_move(0, CaretAffinity::Downstream, true));
  }
}
BENCHMARK(BM_FirstQueryOf10kChars)->Unit(benchmark::kMicrosecond);

void BM_VisualMoveByMapHit(benchmark::State& state) {
  auto layout = layout_10k();
  const auto& stops = layout->caret_stops().stops;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& caret = stops[i++ % stops.size()].caret;
    benchmark::DoNotOptimize(layout->visual_move(caret.index, caret.affinity, true));
  }
}
BENCHMARK(BM_VisualMoveByMapHit);

void BM_WordMoveForward(benchmark::State& state) {
  auto layout = layout_10k();
  std::uint64_t at = 5000;
  for (auto _ : state) {
    const auto moved = layout->move_caret(at, CaretAffinity::Downstream,
                                          {zeph::text::CaretMovementUnit::Word, zeph::text::CaretMovementDirection::Forward},
                                          std::nullopt);
    at = moved.caret.index >= 9900 ? 5000 : moved.caret.index;
    benchmark::DoNotOptimize(at);
  }
}
BENCHMARK(BM_WordMoveForward);

std::vector<TextRange> thousand_ranges() {
  std::vector<TextRange> ranges;
  std::mt19937 random(11);
  std::uniform_int_distribution<std::uint64_t> start(0, 9900);
  std::uniform_int_distribution<std::uint64_t> length(1, 80);
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t s = start(random);
    ranges.push_back({s, s + length(random)});
  }
  return ranges;
}

void BM_RangesLineBoxes1000InOneCall(benchmark::State& state) {
  auto layout = layout_10k();
  const auto ranges = thousand_ranges();
  for (auto _ : state) benchmark::DoNotOptimize(layout->ranges_line_boxes(ranges));
}
BENCHMARK(BM_RangesLineBoxes1000InOneCall)->Unit(benchmark::kMicrosecond);

void BM_RangesLineBoxes1000Calls(benchmark::State& state) {
  auto layout = layout_10k();
  const auto ranges = thousand_ranges();
  for (auto _ : state) {
    for (const TextRange& range : ranges) benchmark::DoNotOptimize(layout->range_line_boxes(range.start, range.end));
  }
}
BENCHMARK(BM_RangesLineBoxes1000Calls)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
