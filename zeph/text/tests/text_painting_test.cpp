// Laid-out text end to end: documents laid out through a window's line
// layout cache over the engine text system and painted into the window's
// scene as glyph sprites. A colour change never reshapes, a resize only
// breaks lines again, and a frame reuses what the frame before it laid out.

#include <gtest/gtest.h>

#include <memory>

#include "text_fixtures.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph/text/engine_text_system.hpp"
#include "zeph/text_system.hpp"
#include "zeph/text_system/line_painting.hpp"
#include "zeph/text_system/window_text_system.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph_ce_linux/linux/headless/atlas.hpp"

namespace zeph::text_system {
namespace {

using zeph::text::testing::kDejaVu;
using zeph::text::testing::kNoto;
using zeph::text::testing::text_system_with;

struct TextPaintingTest : ::testing::Test {
  std::shared_ptr<zeph::text::EngineTextSystem> engine =
      text_system_with({kDejaVu / "DejaVuSans.ttf", kNoto / "NotoColorEmoji.ttf"});
  std::shared_ptr<TextSystem> text = std::make_shared<TextSystem>(engine);
  window::Window window;

  TextPaintingTest() {
    window.viewport_size = {400, 300};
    window.sprite_atlas = zeph_ce_linux::linux::headless::create_headless_atlas();
    window.text_system = std::make_shared<WindowTextSystem>(text);
  }
  scene::Scene& scene() { return window.next_frame().scene; }

  text::ValidatedDocument document(float hue, float wrap_width) {
    text::ValidatedDocument document;
    document.text = "Hello, world \xF0\x9F\x98\x80 and more words";
    TextRun first;
    first.length = 5;
    first.shaping.font.family = "DejaVu Sans";
    first.paint.color = {hue, 1, 0.4f, 1};
    TextRun rest = first;
    rest.length = document.text.size() - 5;
    rest.paint.underline = style::UnderlineStyle{1.0f, std::nullopt, false};
    document.runs = {first, rest};
    document.font_size = 16.0f;
    document.wrap.width = wrap_width;
    return document;
  }
  std::shared_ptr<const text::LineRunLayout> paint_frame(float hue, float wrap_width) {
    auto layout = window.text_system->line_layouts().layout_document(document(hue, wrap_width));
    for (bool pass : {false, true}) {
      EXPECT_TRUE(line::paint_aligned_lines(*layout, line::LineAlignment::Left, std::nullopt, layout->lines, pass,
                                            {10, 10}, 20, window, *text));
    }
    return layout;
  }
};

TEST_F(TextPaintingTest, TextPaintsGlyphSpritesAndReusesItsLayouts) {
  auto layout = paint_frame(0, 1000);
  ASSERT_EQ(layout->lines.size(), 1u);
  EXPECT_GE(scene().monochrome_sprites().size(), 20u);
  EXPECT_EQ(scene().polychrome_sprites().size(), 1u) << "the emoji is a colour sprite";
  // The underlined run is shaped as three (text, emoji, text): one line each.
  std::size_t underlined = 0;
  for (const auto& run : layout->runs) underlined += run.source_run == 1;
  EXPECT_EQ(underlined, 3u);
  EXPECT_EQ(scene().underlines().size(), underlined);
  const auto work = engine->layout_work();

  // A colour change in the same frame: a restyled copy of the same shaping.
  auto recoloured = paint_frame(200, 1000);
  EXPECT_EQ(engine->layout_work().shapings, work.shapings);
  EXPECT_EQ(engine->layout_work().line_breaks, work.line_breaks);
  EXPECT_EQ(recoloured->runs[0].glyphs, layout->runs[0].glyphs);
  EXPECT_EQ(recoloured->runs[0].paint.color.h, 200.0f);

  // The next frame finds the layout in the frame before it.
  window.text_system->finish_frame();
  scene().clear();
  const auto hits = window.text_system->line_layouts().counters().previous_hits;
  EXPECT_EQ(paint_frame(0, 1000), layout);
  EXPECT_EQ(window.text_system->line_layouts().counters().previous_hits, hits + 1);

  // A resize breaks lines again without shaping.
  auto narrow = paint_frame(0, 90);
  EXPECT_GT(narrow->lines.size(), 2u);
  EXPECT_EQ(engine->layout_work().shapings, work.shapings);
  EXPECT_EQ(engine->layout_work().line_breaks, work.line_breaks + 1);
}

}  // namespace
}  // namespace zeph::text_system
