// Shaped lines reach the scene as background quads, decorations and glyph
// sprites at exact device positions; glyphs outside the clip are never
// rasterized; glyph failures are logged a bounded number of times.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <variant>

#include "support/log_capture.hpp"
#include "support/paint_fakes.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph/text_system.hpp"
#include "zeph/text_system/line_painting.hpp"
#include "zeph/text_system/window_text_system.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph_ce_linux/linux/headless/atlas.hpp"

namespace zeph::text_system::line {
namespace {

using text::GlyphRunFragment;
using text::LineRunLayout;
using text::PositionedGlyph;
using text::VisualLineSpan;

// Fonts of 1000 units with a 10 × 10 box at size 10, and paint keys that
// remember their requests.
class LineTextSystem : public zeph::testing::ScriptedGlyphTextSystem {
 public:
  std::vector<GlyphPaintRequest> paint_requests;
  FontMetrics font_metrics(FontId) override {
    FontMetrics metrics;
    metrics.units_per_em = 1000;
    metrics.ascent = 800;
    metrics.descent = 200;
    metrics.bounding_box = {{0, 0}, {1000, 1000}};
    return metrics;
  }
  GlyphPaintKey glyph_paint_key(GlyphPaintRequest& request) override {
    paint_requests.push_back(request);
    GlyphPaintKey key;
    key.raster_kind = request.raster_kind;
    key.color_glyph = 1;
    return key;
  }
};

GlyphRaster picture(GlyphRasterKind kind) {
  const std::size_t bytes = kind == GlyphRasterKind::Monochrome ? 1 : 4;
  return GlyphRaster{std::vector<std::uint8_t>(bytes * 4 * 4, 0xff), 0, 0, 4, 4, 4, 4, kind};
}

GlyphRunFragment run_of(float x_start, float x_end, std::vector<PositionedGlyph> glyphs) {
  GlyphRunFragment run;
  run.font = FontId{(1ULL << 63) | 1};
  run.font_size = 10.0f;
  run.x_start = x_start;
  run.x_end = x_end;
  run.paint.color = {120, 1, 0.5f, 1};
  run.glyphs = std::make_shared<const std::vector<PositionedGlyph>>(std::move(glyphs));
  return run;
}

struct LinePaintingTest : ::testing::Test {
  std::shared_ptr<LineTextSystem> platform_text = std::make_shared<LineTextSystem>();
  std::shared_ptr<TextSystem> text = std::make_shared<TextSystem>(platform_text);
  std::shared_ptr<zeph::testing::PaintNativeWindow> native = std::make_shared<zeph::testing::PaintNativeWindow>();
  window::Window window;
  LineRunLayout layout;

  LinePaintingTest() {
    window.viewport_size = {500, 500};
    window.sprite_atlas = zeph_ce_linux::linux::headless::create_headless_atlas();
    window.text_system = std::make_shared<WindowTextSystem>(text);
    window.platform_window = native;
    native->dual_source_blending = false;
    platform_text->raster = picture(GlyphRasterKind::Monochrome);
    layout.ascent = 12.0f;
    layout.descent = 4.0f;
  }
  scene::Scene& scene() { return window.next_frame().scene; }
  void paint_line(bool pass, float origin_x = 0, float top = 0, float line_height = 20, float baseline = 14) {
    const VisualLineSpan span{0, 0, 0, layout.runs.size(), 40, 0, false};
    paint_visual_line(layout, span, pass, *text, window, origin_x, top, line_height, baseline);
  }
  std::size_t layers() {
    std::size_t count = 0;
    for (const auto& operation : scene().paint_operations()) count += std::holds_alternative<scene::StartLayer>(operation);
    return count;
  }
};

TEST_F(LinePaintingTest, BackgroundsInTheFirstPassDecorationsAndGlyphsInTheSecond) {
  GlyphRunFragment run = run_of(5, 25, {{GlyphId{3}, 5, 0, false}});
  run.paint.background = style::Color{400, 2.0f, -1.0f, 0.5f};
  run.paint.underline = style::UnderlineStyle{1.0f, std::nullopt, false};
  layout.runs = {run};

  paint_line(false, 10, 30, 20, 44);
  ASSERT_EQ(scene().quads().size(), 1u);
  EXPECT_TRUE(scene().underlines().empty());
  EXPECT_TRUE(scene().monochrome_sprites().empty());
  const scene::Quad& quad = scene().quads()[0];
  EXPECT_EQ(quad.bounds, (scene::Bounds{{15, 30}, {20, 20}}));
  // Hue 400 paints as 40 degrees; the rest limited to 0..1.
  EXPECT_FLOAT_EQ(quad.background.solid.h, 40.0f / 360.0f);
  EXPECT_EQ(quad.background.solid.s, 1.0f);
  EXPECT_EQ(quad.background.solid.l, 0.0f);
  EXPECT_EQ(quad.background.solid.a, 0.5f);

  paint_line(true, 10, 30, 20, 44);
  EXPECT_EQ(scene().quads().size(), 1u);
  ASSERT_EQ(scene().underlines().size(), 1u);
  EXPECT_EQ(scene().monochrome_sprites().size(), 1u);
  // Without its own colour the underline takes the run's (hue in turns).
  EXPECT_FLOAT_EQ(scene().underlines()[0].color.h, 120.0f / 360.0f);
}

TEST_F(LinePaintingTest, HuesWrapIntoOneTurn) {
  const std::pair<float, float> cases[] = {{400, 40}, {-30, 330}, {360, 0}, {0, 0}, {720.5f, 0.5f}};
  for (const auto& [hue, expected] : cases) {
    SCOPED_TRACE(hue);
    scene().clear();
    GlyphRunFragment run = run_of(0, 10, {});
    run.paint.background = style::Color{hue, 1, 0.5f, 1};
    layout.runs = {run};
    paint_line(false);
    ASSERT_EQ(scene().quads().size(), 1u);
    EXPECT_NEAR(scene().quads()[0].background.solid.h, expected / 360.0f, 1e-6f);
  }
}

TEST_F(LinePaintingTest, DecorationOffsetsDefaultToTheLayoutsMetrics) {
  struct Case {
    std::optional<float> underline_offset;
    std::optional<float> strikethrough_offset;
    float underline_y;
    float strikethrough_y;
  };
  // Baseline 100; descent 10 gives 6.18 below, ascent 20 gives 10 above.
  const Case cases[] = {{std::nullopt, std::nullopt, 106, 90}, {3.0f, -7.0f, 103, 93}};
  for (const Case& c : cases) {
    scene().clear();
    layout.ascent = 20.0f;
    layout.descent = 10.0f;
    GlyphRunFragment run = run_of(0, 10, {});
    run.paint.underline = style::UnderlineStyle{1.0f, style::Color{10, 1, 0.5f, 1}, false};
    run.paint.strikethrough = style::StrikethroughStyle{1.0f, std::nullopt};
    run.underline_offset = c.underline_offset;
    run.strikethrough_offset = c.strikethrough_offset;
    layout.runs = {run};
    paint_line(true, 0, 80, 30, 100);
    ASSERT_EQ(scene().underlines().size(), 2u);
    EXPECT_EQ(scene().underlines()[0].bounds.origin.y, c.underline_y);
    EXPECT_FLOAT_EQ(scene().underlines()[0].color.h, 10.0f / 360.0f) << "its own colour";
    EXPECT_EQ(scene().underlines()[1].bounds.origin.y, c.strikethrough_y);
    EXPECT_FLOAT_EQ(scene().underlines()[1].color.h, 120.0f / 360.0f) << "the run's colour";
  }
}

TEST_F(LinePaintingTest, GlyphsOutsideTheClipAreRejected) {
  window.draw_context.content_mask_stack.push_back({{{100, 100}, {100, 100}}, {}});
  struct Case {
    const char* name;
    float x, top;
    bool painted;
  };
  // The glyph box is 10 × 10 from (x, top).
  const Case cases[] = {{"left", 85, 150, false},        {"touching left", 90, 150, false},
                        {"straddling left", 95, 150, true}, {"right", 200, 150, false},
                        {"above", 150, 90, false},       {"straddling top", 150, 95, true},
                        {"below", 150, 200, false},      {"inside", 150, 150, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene().clear();
    platform_text->rasterized.clear();
    window.sprite_atlas = zeph_ce_linux::linux::headless::create_headless_atlas();
    layout.runs = {run_of(0, 10, {{GlyphId{5}, c.x, 0, false}})};
    paint_line(true, 0, c.top, 20, c.top + 8);
    EXPECT_EQ(platform_text->rasterized.size(), c.painted ? 1u : 0u);
  }
}

TEST_F(LinePaintingTest, EmojiOriginsRoundHalfTowardZero) {
  platform_text->raster = picture(GlyphRasterKind::Polychrome);
  const std::pair<float, float> cases[] = {{2.5f, 2}, {2.6f, 3}, {-2.5f, -2}, {-2.6f, -3}};
  for (const auto& [x, expected] : cases) {
    SCOPED_TRACE(x);
    scene().clear();
    window.sprite_atlas = zeph_ce_linux::linux::headless::create_headless_atlas();
    GlyphRunFragment run = run_of(0, 10, {{GlyphId{9}, x, 0.5f, true}});
    run.paint.color = {0, 1, 0.5f, 2.0f};
    layout.runs = {run};
    paint_line(true, 0, 0, 20, 10);
    ASSERT_EQ(scene().polychrome_sprites().size(), 1u);
    // Pure red, alpha clamped to 1.
    const GlyphPaintRequest& request = platform_text->paint_requests.back();
    EXPECT_EQ(request.raster_kind, 2);
    EXPECT_FLOAT_EQ(request.color[0], 1.0f);
    EXPECT_FLOAT_EQ(request.color[1], 0.0f);
    EXPECT_FLOAT_EQ(request.color[3], 1.0f);
    const GlyphRasterParams& params = platform_text->rasterized.back();
    EXPECT_EQ(params.paint_key.color_glyph, 1);
    EXPECT_EQ(params.subpixel_variant_x, 0);
    EXPECT_EQ(params.font_size, 10.0f);
    // The sprite sits at the rounded origin (the raster's offset is 0).
    EXPECT_EQ(scene().polychrome_sprites()[0].bounds.origin.x, expected);
    EXPECT_EQ(scene().polychrome_sprites()[0].bounds.origin.y, 10.0f);
  }
}

TEST_F(LinePaintingTest, AlignedLinesPlaceEachLine) {
  layout.runs = {run_of(0, 60, {}), run_of(0, 30, {})};
  for (auto& run : layout.runs) run.paint.underline = style::UnderlineStyle{1.0f, std::nullopt, false};
  for (auto& run : layout.runs) run.underline_offset = 0.0f;
  struct Case {
    LineAlignment alignment;
    std::optional<float> width;
    bool rtl;
    float x;
  };
  // A 60 px line in 100 px.
  const Case cases[] = {
      {LineAlignment::Start, 100.0f, true, 50},  {LineAlignment::Start, 100.0f, false, 10},
      {LineAlignment::End, 100.0f, false, 50},   {LineAlignment::End, 100.0f, true, 10},
      {LineAlignment::Left, 100.0f, true, 10},   {LineAlignment::Center, 100.0f, false, 30},
      {LineAlignment::Right, 100.0f, false, 50}, {LineAlignment::Right, std::nullopt, false, 10},
      {LineAlignment::Center, std::nullopt, true, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.alignment));
    scene().clear();
    const VisualLineSpan spans[] = {{0, 0, 0, 1, 60, 0, c.rtl}, {0, 0, 1, 2, 30, 0, false}};
    ASSERT_TRUE(paint_aligned_lines(layout, c.alignment, c.width, std::span(spans, 1), true, {10, 5}, 20, window, *text));
    ASSERT_EQ(scene().underlines().size(), 1u);
    EXPECT_EQ(scene().underlines()[0].bounds.origin.x, c.x);
    // The baseline of a 20 px line with ascent 12 and descent 4: 2 + 12.
    EXPECT_EQ(scene().underlines()[0].bounds.origin.y, 5 + 14);
  }
  // Two lines, one line height apart, in one layer covering both.
  scene().clear();
  const VisualLineSpan spans[] = {{0, 0, 0, 1, 60, 0, false}, {0, 0, 1, 2, 30, 4, false}};
  ASSERT_TRUE(paint_aligned_lines(layout, LineAlignment::Left, std::nullopt, spans, true, {10, 5}, 20, window, *text));
  ASSERT_EQ(scene().underlines().size(), 2u);
  EXPECT_EQ(scene().underlines()[1].bounds.origin, (scene::Point{14, 5 + 20 + 14}));
  EXPECT_EQ(layers(), 1u);
  const auto& start = std::get<scene::StartLayer>(scene().paint_operations().front());
  EXPECT_EQ(start.bounds, (scene::Bounds{{10, 5}, {60, 40}}));
  // No spans: nothing, and no layer.
  scene().clear();
  ASSERT_TRUE(paint_aligned_lines(layout, LineAlignment::Left, std::nullopt, {}, true, {10, 5}, 20, window, *text));
  EXPECT_EQ(layers(), 0u);
  EXPECT_TRUE(scene().paint_operations().empty());
}

TEST_F(LinePaintingTest, PositionedLinesSnapTheOriginToDevicePixels) {
  auto runs = std::make_shared<LineRunLayout>();
  runs->ascent = 12;
  runs->descent = 4;
  runs->runs = {run_of(0, 20, {}), run_of(0, 20, {})};
  for (auto& run : runs->runs) {
    run.paint.underline = style::UnderlineStyle{1.0f, std::nullopt, false};
    run.underline_offset = 0.0f;
  }
  runs->lines = {{0, 1, 0, 1, 20, 0, false}, {1, 2, 1, 2, 20, 0, false}};
  text::PositionedTextLayout positioned;
  positioned.runs = runs;
  positioned.size = {20, 40};
  positioned.x_offset = 0.0f;
  positioned.lines = {{{0, 0}, {20, 20}, 15}, {{3, 20}, {20, 20}, 15}};
  window.scale_factor = 2;
  ASSERT_TRUE(paint_positioned_lines(positioned, true, window, *text, {10.2f, 5.3f}));
  ASSERT_EQ(scene().underlines().size(), 2u);
  // (10.2, 5.3) × 2 snaps to (20, 11): the delta is (-0.2, 0.2) logical.
  EXPECT_EQ(scene().underlines()[0].bounds.origin, (scene::Point{20, 41}));
  EXPECT_EQ(scene().underlines()[1].bounds.origin, (scene::Point{26, 81}));
  EXPECT_EQ(layers(), 1u);
  EXPECT_EQ(std::get<scene::StartLayer>(scene().paint_operations().front()).bounds,
            (scene::Bounds{{20, 11}, {40, 80}}));

  // Without placements it returns at once.
  scene().clear();
  positioned.lines.clear();
  ASSERT_TRUE(paint_positioned_lines(positioned, true, window, *text, {0, 0}));
  EXPECT_TRUE(scene().paint_operations().empty());
}

// The glyph error counter is process-wide: the test runs in a child.
TEST_F(LinePaintingTest, GlyphFailuresAreLoggedTwentyTimesThenOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto child = [&] {
        zeph::testing::LogCapture capture;
        platform_text->error = TextError{TextErrorKind::Rasterization, "broken", {}};
        std::vector<PositionedGlyph> glyphs;
        for (std::uint32_t i = 0; i < 25; ++i) glyphs.push_back({GlyphId{i}, static_cast<float>(i), 0, false});
        layout.runs = {run_of(0, 25, glyphs)};
        const VisualLineSpan spans[] = {{0, 0, 0, 1, 25, 0, false}};
        const bool reported =
            paint_aligned_lines(layout, LineAlignment::Left, std::nullopt, spans, true, {0, 0}, 20, window, *text)
                .has_value();
        const auto lines = capture.messages("zeph::text_system::line");
        bool exact = reported && lines.size() == 21 && lines[20] == "suppressing further glyph paint errors";
        for (std::size_t i = 0; exact && i < 20; ++i) {
          exact = lines[i] == "failed to paint glyph GlyphId(" + std::to_string(i) + ") from font FontId(" +
                                  std::to_string((1ULL << 63) | 1) + "): broken";
        }
        for (const auto& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
        std::exit(exact ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "suppressing further glyph paint errors");
}

}  // namespace
}  // namespace zeph::text_system::line
