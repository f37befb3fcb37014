#include <gtest/gtest.h>

#include "laid_out_fixtures.hpp"

namespace zeph::text {
namespace {

using namespace zeph::text::testing;
constexpr auto D = CaretAffinity::Downstream;
constexpr auto U = CaretAffinity::Upstream;
using Unit = CaretMovementUnit;
using Dir = CaretMovementDirection;

float advance_of(const std::string& text) { return paragraph_of(text).lines()[0].advance; }

TEST(DocumentLayout, SizeLinesAndLength) {
  auto document = document_of("ab\r\ncd\n");
  ASSERT_EQ(document->paragraphs().size(), 3u);
  EXPECT_EQ(document->len(), 7u);
  EXPECT_EQ(document->line_count(), 3u);
  EXPECT_EQ(document->paragraphs()[2].source.separator, (TextRange{7, 7}));
  EXPECT_FLOAT_EQ(document->layout_size().width, advance_of("ab"));
  EXPECT_FLOAT_EQ(document->paragraphs()[1].block_offset, paragraph_of("ab").height());
  const std::string text = document->debug_description();
  for (const char* field : {"EngineDocumentLayout { paragraphs: [ParagraphLayout { native: SourceMappedLayout",
                            "source: ParagraphRange { content: 0..2, separator: 2..4 }", "first_line: 1", "newline:",
                            "block_offset:", "size: (", "graphemes: [0..1, 1..2, 2..4"}) {
    EXPECT_NE(text.find(field), std::string::npos) << field << " in " << text;
  }
}

TEST(DocumentLayout, AnIndexInsideASeparatorIsItsParagraphsEnd) {
  auto document = document_of("ab\r\ncd");
  EXPECT_EQ(document->snap_caret(3, D), (CaretPosition{2, U}));
  EXPECT_EQ(document->caret_bounds(3, D, 10.0f), document->caret_bounds(2, U, 10.0f));
  EXPECT_EQ(document->move_caret(3, D, {Unit::Line, Dir::Start}, std::nullopt).caret, (CaretPosition{0, D}));
  EXPECT_EQ(document->snap_caret(99, D), (CaretPosition{6, U}));
  EXPECT_FALSE(document->caret_bounds(7, D, 10.0f).has_value());
  EXPECT_EQ(document->next_grapheme(2), (TextRange{2, 4}));
  EXPECT_EQ(document->previous_grapheme(4), (TextRange{2, 4}));
  EXPECT_EQ(document->previous_grapheme(3), (TextRange{2, 4}));
  EXPECT_FALSE(document->next_grapheme(6).has_value());
}

TEST(DocumentLayout, SelectionRectangles) {
  auto document = document_of("ab\r\ncd");
  const auto& first = document->paragraphs()[0];
  // From the middle of one paragraph to the middle of the next.
  const auto rects = document->selection_bounds(1, 5, 10.0f);
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_FLOAT_EQ(rects[0].origin.x, advance_of("a"));
  EXPECT_EQ(rects[0].origin.y, 0.0f);
  EXPECT_EQ(rects[1], (TextBounds{{first.newline.first, 0.0f}, {first.newline.second - first.newline.first, 10.0f}}));
  EXPECT_GT(rects[1].size.width, 0.0f);
  EXPECT_EQ(rects[2].origin.y, 10.0f);
  EXPECT_FLOAT_EQ(rects[2].origin.x, 0.0f);
  // Only the separator: one box.
  EXPECT_EQ(document->selection_bounds(2, 4, 10.0f), std::vector<TextBounds>{rects[1]});
  EXPECT_EQ(document->selection_bounds(3, 4, 10.0f).size(), 1u);
  EXPECT_TRUE(document->selection_bounds(4, 4, 10.0f).empty());
  EXPECT_TRUE(document->selection_bounds(5, 1, 10.0f).empty());
}

TEST(DocumentLayout, VisualMovesCrossParagraphs) {
  auto document = document_of("ab\r\ncd");
  EXPECT_EQ(document->visual_move(2, U, true), (CaretPosition{4, D}));
  EXPECT_EQ(document->visual_move(4, D, false), (CaretPosition{2, U}));
  EXPECT_EQ(document->visual_move(1, U, true), (CaretPosition{2, U}));
  EXPECT_FALSE(document->visual_move(6, U, true).has_value());
  EXPECT_FALSE(document->visual_move(0, D, false).has_value());
  // Unit 0 at the ends leaves the caret and clears the preferred x.
  EXPECT_EQ(document->move_caret(6, U, {Unit::Visual, Dir::Forward}, 5.0f), (MovedCaret{std::nullopt, {6, U}}));
  EXPECT_EQ(document->move_caret(0, D, {Unit::Visual, Dir::Backward}, 5.0f), (MovedCaret{std::nullopt, {0, D}}));
  // A word move that cannot move inside its paragraph crosses too.
  EXPECT_EQ(document->move_caret(2, U, {Unit::Word, Dir::Forward}, std::nullopt).caret, (CaretPosition{4, D}));
  EXPECT_EQ(document->move_caret(0, D, {Unit::Document, Dir::End}, std::nullopt), (MovedCaret{std::nullopt, {6, U}}));
}

TEST(DocumentLayout, UpAndDown) {
  auto document = document_of("abcdefgh\nab\nabcdefgh");
  // Up on the first line goes to 0, down on the last to the end, keeping
  // the preferred x given.
  EXPECT_EQ(document->move_caret(3, D, {Unit::Line, Dir::Up}, 7.0f), (MovedCaret{7.0f, {0, D}}));
  EXPECT_EQ(document->move_caret(15, D, {Unit::Line, Dir::Down}, std::nullopt), (MovedCaret{std::nullopt, {20, U}}));
  // Two downs keep the first one's x over the shorter line.
  const auto first = document->move_caret(7, D, {Unit::Line, Dir::Down}, std::nullopt);
  ASSERT_TRUE(first.preferred_x.has_value());
  EXPECT_FLOAT_EQ(*first.preferred_x, advance_of("abcdefg"));
  EXPECT_EQ(first.caret, (CaretPosition{11, U}));
  const auto second = document->move_caret(first.caret.index, first.caret.affinity, {Unit::Line, Dir::Down}, first.preferred_x);
  EXPECT_EQ(second.caret, (CaretPosition{19, D}));
  EXPECT_EQ(second.preferred_x, first.preferred_x);
}

TEST(DocumentLayout, RangeAtPointWidensOverTheSeparator) {
  auto document = document_of("hello world\r\nx", wrapped_at(advance_of("world") + 1.0f));
  ASSERT_EQ(document->line_count(), 3u);
  EXPECT_EQ(document->range_at_point(1, 1.0f, 15.0f, 10.0f), (TextRange{6, 13}));
  EXPECT_EQ(document->range_at_point(2, 1.0f, 15.0f, 10.0f), (TextRange{0, 13}));
  // A visual line in the middle of a paragraph is not widened; a word never.
  EXPECT_EQ(document->range_at_point(1, 1.0f, 5.0f, 10.0f), (TextRange{0, 6}));
  EXPECT_EQ(document->range_at_point(0, 1.0f, 15.0f, 10.0f), (TextRange{6, 11}));
  EXPECT_EQ(document->range_at_point(1, 1.0f, 25.0f, 10.0f), (TextRange{13, 14}));
  // Negative y and line heights that are not positive address line 0.
  for (auto [y, line_height] : {std::pair{-50.0f, 10.0f}, std::pair{25.0f, 0.0f}, std::pair{25.0f, -1.0f}}) {
    EXPECT_EQ(document->range_at_point(1, 1.0f, y, line_height), (TextRange{0, 6}));
    EXPECT_EQ(document->caret_at_point(1.0f, y, line_height).caret, (CaretPosition{0, D}));
  }
}

TEST(DocumentLayout, RangesLineBoxes) {
  auto document = document_of("ab\r\ncd");
  const std::vector<TextRange> ranges = {{0, 2}, {3, 3}, {1, 6}, {2, 4}};
  const auto boxes = document->ranges_line_boxes(ranges);
  ASSERT_EQ(boxes.size(), 4u);
  ASSERT_EQ(boxes[0].size(), 1u);
  EXPECT_TRUE(boxes[1].empty());
  // Separators give no boxes.
  EXPECT_TRUE(boxes[3].empty());
  ASSERT_EQ(boxes[2].size(), 2u);
  EXPECT_EQ(boxes[2][0].line, 0u);
  EXPECT_EQ(boxes[2][1].line, 1u);
  EXPECT_FLOAT_EQ(boxes[2][1].bounds.origin.y, document->paragraphs()[1].block_offset);
  EXPECT_FLOAT_EQ(boxes[2][1].bounds.size.width, advance_of("cd"));
  EXPECT_FALSE(document->range_line_boxes(3, 3).has_value());
  EXPECT_EQ(*document->range_line_boxes(1, 6), boxes[2]);
}

}  // namespace
}  // namespace zeph::text
