// The text system's façade over the engine text system: shaped texts,
// one-line layouts and wrapped lines, from validated documents.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "text_fixtures.hpp"
#include "zeph/text/engine_text_system.hpp"
#include "zeph/text_system.hpp"

namespace zeph::text_system {
namespace {

using zeph::text::testing::kDejaVu;
using zeph::text::testing::text_system_with;

std::shared_ptr<TextSystem> facade() {
  return std::make_shared<TextSystem>(text_system_with({kDejaVu / "DejaVuSans.ttf"}));
}

TextRun run(std::uint64_t length) {
  TextRun run;
  run.length = length;
  run.shaping.font.family = "DejaVu Sans";
  return run;
}

TEST(TextSystemFacade, ShapeTextSurvivesRunsThatNoLongerCoverTheText) {
  auto text = facade();
  // "ﬁ" (three bytes) uppercased to "FI" (two): the run is a byte too long.
  const ShapedText shaped = text->shape_text("FI", {run(3)}, {}, 16.0f);
  EXPECT_EQ(shaped.len(), 2u);
  EXPECT_EQ(shaped.line_count(), 1u);
  EXPECT_GT(shaped.natural_width(), 0.0f);
  // Too short, and a boundary inside "é".
  const ShapedText short_runs = text->shape_text("a\u00e9b c", {run(2), run(1)}, {}, 16.0f);
  EXPECT_EQ(short_runs.len(), 6u);
  ASSERT_NE(short_runs.layout(), nullptr);
  for (const auto& fragment : short_runs.layout()->runs) EXPECT_LT(fragment.source_run, 2u);
}

TEST(TextSystemFacade, ShapeTextWrapsClampsAndAnswersQueries) {
  auto text = facade();
  ShapeTextParameters wrapped;
  wrapped.wrap_width = 60.0f;
  const ShapedText shaped = text->shape_text("one two three four", {run(18)}, wrapped, 16.0f);
  ASSERT_GT(shaped.line_count(), 2u);
  EXPECT_EQ(shaped.wrap_width(), 60.0f);
  EXPECT_EQ(shaped.line_starts().front(), 0u);
  EXPECT_EQ(shaped.line_starts()[1], 4u);

  ShapeTextParameters clamped = wrapped;
  clamped.line_clamp = 2;
  EXPECT_EQ(text->shape_text("one two three four", {run(18)}, clamped, 16.0f).line_count(), 2u);

  // Advances of ranges come from one query: "one" and "one two".
  const std::vector<zeph::text::TextRange> ranges = {{0, 3}, {0, 7}};
  const auto advances = text->shape_text("one two", {run(7)}, {}, 16.0f).range_advances(ranges);
  ASSERT_EQ(advances.size(), 2u);
  EXPECT_GT(advances[0], 0.0f);
  EXPECT_GT(advances[1], advances[0]);

  const ShapedText line = text->shape_text("one two", {run(7)}, {}, 16.0f);
  EXPECT_EQ(line.index_for_position({1.0f, 1.0f}, 20.0f), (IndexForPosition{true, 0}));
  EXPECT_FALSE(line.index_for_position({1.0f, 30.0f}, 20.0f).hit) << "there is no second line";
  EXPECT_EQ(line.index_for_position({-5.0f, -5.0f}, 20.0f), (IndexForPosition{false, 0}));
  const auto end = line.position_for_index(7, 20.0f);
  ASSERT_TRUE(end.has_value());
  EXPECT_NEAR(end->x, line.natural_width(), 0.01f);
}

TEST(TextSystemFacade, WrapTextLinesGivesTheLineStarts) {
  auto text = facade();
  const std::string words = "aaa bbb ccc";
  // One word a line: each word is about 30 px at 16 px.
  const auto wrapped = text->wrap_text_lines(words, 16.0f, {run(11)}, 45.0f);
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_EQ(wrapped->line_count(), 3u);
  EXPECT_EQ(wrapped->wrap_boundaries(), (std::vector<std::uint64_t>{0, 4, 8}));
  EXPECT_EQ(wrapped->offset_for_point({0.0f, 25.0f}, 20.0f), 4u);
  // Without a width only forced breaks end lines.
  EXPECT_EQ(text->wrap_text_lines(words, 16.0f, {run(11)}, std::nullopt)->wrap_boundaries(),
            (std::vector<std::uint64_t>{0}));
  EXPECT_FALSE(text->wrap_text_lines(words, std::nanf(""), {run(11)}, 45.0f).has_value());
  EXPECT_FALSE(text->wrap_text_lines(words, 16.0f, {run(11)}, -1.0f).has_value());
}

TEST(TextSystemFacade, LayoutLineClampsOffsetsPastTheText) {
  auto text = facade();
  const ShapedLine line = text->layout_line("hello", 16.0f, {run(5)});
  EXPECT_GT(line.width(), 0.0f);
  EXPECT_FLOAT_EQ(line.x_for_index(0), 0.0f);
  EXPECT_NEAR(line.x_for_index(5), line.width(), 0.01f);
  EXPECT_FLOAT_EQ(line.x_for_index(500), line.x_for_index(5));
  EXPECT_LT(line.x_for_index(2), line.x_for_index(3));
  EXPECT_EQ(line.index_for_x(-10.0f), 0u);
  EXPECT_EQ(line.index_for_x(1000.0f), 5u);
  EXPECT_EQ(line.index_for_x(line.x_for_index(3)), 3u);
  const auto spans = line.x_spans(1, 3);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_NEAR(spans[0].origin.x, line.x_for_index(1), 0.01f);
  EXPECT_NEAR(spans[0].size.width, line.x_for_index(3) - line.x_for_index(1), 0.01f);
}

TEST(TextSystemFacade, ShapeInlineTextPlacesEveryLine) {
  auto text = facade();
  zeph::text::ValidatedInlineDocument input;
  input.document.text = "first\nsecond";
  input.document.runs = {run(40)};
  input.inline_boxes = {{9, 6, 10.0f, 10.0f}};
  const auto layout = shape_inline_text(*text, input);
  ASSERT_EQ(layout->lines.size(), 2u);
  EXPECT_GT(layout->lines[1].origin.y, layout->lines[0].origin.y);
  ASSERT_EQ(layout->inline_boxes.size(), 1u);
  EXPECT_EQ(layout->runs->laid_out->len(), 12u);
}

}  // namespace
}  // namespace zeph::text_system
