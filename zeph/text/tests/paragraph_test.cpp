#include <gtest/gtest.h>

#include <cmath>

#include "text_fixtures.hpp"
#include "zeph/text/engine.hpp"
#include "zeph/text/paragraph.hpp"

namespace zeph::text::engine {
namespace {

using namespace zeph::text::testing;

EngineTextSystem& fonts() {
  static auto text = text_system_with({kDejaVu / "DejaVuSans.ttf"});
  return *text;
}

ShapedText shaped(const std::string& text, float size = 16.0f) {
  ShapingRequest request;
  request.text = text;
  request.font_size = size;
  ShapingStyle style;
  style.families = {"DejaVu Sans"};
  request.ranges.push_back({0, text.size(), style, Brush{0}});
  auto result = shape(fonts(), request);
  if (!result) throw std::runtime_error(result.error().full_text());
  return *result;
}

float advance_of(const std::string& text) { return shaped(text).advance(); }

Paragraph lay(const std::string& text, LayoutSettings settings = {}) {
  return Paragraph::layout(shaped(text), text, settings);
}

LayoutSettings wrap_at(float width, std::uint8_t mode = 0, std::size_t count = 0) {
  LayoutSettings settings;
  settings.wrap.width = width;
  settings.wrap.mode = mode;
  settings.wrap.line_count = count;
  return settings;
}

std::vector<std::string> line_texts(const Paragraph& paragraph) {
  std::vector<std::string> texts;
  for (const Line& line : paragraph.lines()) {
    texts.push_back(paragraph.text().substr(line.text_start, line.text_end - line.text_start));
  }
  return texts;
}

TEST(LineBreaking, TheTable) {
  const float hello_world = advance_of("hello world");
  // Room for either word, not for both.
  const float hello = advance_of("world");
  struct Case {
    const char* name;
    std::string text;
    LayoutSettings settings;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"exact fit", "hello world", wrap_at(hello_world), {"hello world"}},
      {"a hair too narrow", "hello world", wrap_at(hello_world - 0.05f), {"hello ", "world"}},
      {"trailing spaces hang at the break", "hello   world", wrap_at(hello + 0.5f), {"hello   ", "world"}},
      {"forced break inside a paragraph", "ab\u2028cd", {}, {"ab\u2028", "cd"}},
      {"forced break at the end leaves an empty line", "ab\u2028", {}, {"ab\u2028", ""}},
      {"no width, mode 0: only forced breaks", "hello world hello world", LayoutSettings{}, {"hello world hello world"}},
      {"mode 2 ignores the width", "hello world", wrap_at(hello, 2), {"hello world"}},
      {"mode 1 with count 2 wraps only the first line", "hello world hello world", wrap_at(hello + 1.0f, 1, 2),
       {"hello ", "world hello world"}},
      {"mode 1 with count 1 wraps nothing", "hello world", wrap_at(hello + 1.0f, 1, 1), {"hello world"}},
      {"mode 1 with count 3", "hello world hello world", wrap_at(hello + 1.0f, 1, 3), {"hello ", "world ", "hello world"}},
      {"the empty paragraph", "", wrap_at(100.0f), {""}},
      // A closing control after trailing spaces takes no room and stays.
      {"a closing control stays with the spaces before it", "hello world   \u202C", wrap_at(hello + 1.0f),
       {"hello ", "world   \u202C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(line_texts(lay(c.text, c.settings)), c.lines);
  }
}

TEST(LineBreaking, LinesTileTheTextAndTrailingSpaceDoesNotCount) {
  const float hello = advance_of("hello");
  auto paragraph = lay("hello   world", wrap_at(advance_of("world") + 0.5f));
  ASSERT_EQ(paragraph.lines().size(), 2u);
  const Line& first = paragraph.lines()[0];
  EXPECT_FLOAT_EQ(first.width, hello);
  EXPECT_GT(first.advance, first.width);
  EXPECT_FALSE(first.hard_break);
  EXPECT_EQ(paragraph.lines()[1].text_start, first.text_end);
  EXPECT_FLOAT_EQ(paragraph.lines()[1].top, first.bottom);
  EXPECT_FLOAT_EQ(paragraph.width(), std::max(first.width, paragraph.lines()[1].width));
  EXPECT_FLOAT_EQ(paragraph.height(), paragraph.lines()[1].bottom);
}

// A word wider than the line is broken between grapheme clusters rather
// than left to overflow: every line but a one-cluster one fits.
TEST(LineBreaking, AWordLongerThanTheLineBreaksBetweenClusters) {
  const float width = advance_of("abcd") + 0.5f;
  const std::string text = "abcdefghijklmnop qr";
  auto paragraph = lay(text, wrap_at(width));
  const auto lines = line_texts(paragraph);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), "abcd");
  EXPECT_EQ(lines.back(), "qr");
  for (std::size_t l = 0; l < lines.size(); ++l) {
    SCOPED_TRACE(lines[l]);
    EXPECT_LE(paragraph.lines()[l].width, width);
    // Greedy: the next letter would not have fitted.
    if (l + 2 < lines.size()) {
      EXPECT_GT(advance_of(lines[l] + text[paragraph.lines()[l].text_end]), width);
    }
  }
  // Narrower than one letter: one cluster per line.
  EXPECT_EQ(line_texts(lay("abc", wrap_at(1.0f))), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(LineBreaking, AForcedBreakTakesNoRoomAndEndsItsLine) {
  auto paragraph = lay("ab\u2028cd");
  ASSERT_EQ(paragraph.lines().size(), 2u);
  EXPECT_TRUE(paragraph.lines()[0].hard_break);
  EXPECT_FALSE(paragraph.lines()[1].hard_break);
  EXPECT_FLOAT_EQ(paragraph.lines()[0].advance, advance_of("ab"));
  // The break draws nothing.
  std::size_t glyphs = 0;
  for (const auto& run : paragraph.lines()[0].glyph_runs) glyphs += run.glyphs.size();
  EXPECT_EQ(glyphs, 2u);
}

TEST(VisualOrder, MixedDirectionsGiveThreeRunsWithHebrewRightToLeft) {
  const std::string text = "abc \u05D0\u05D1\u05D2 def";
  auto paragraph = lay(text);
  ASSERT_EQ(paragraph.lines().size(), 1u);
  const auto& items = paragraph.lines()[0].items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].bidi_level, 0);
  EXPECT_EQ(items[1].bidi_level, 1);
  EXPECT_EQ(items[2].bidi_level, 0);
  EXPECT_EQ(items[1].text_start, 4u);
  EXPECT_EQ(items[1].text_end, 10u);
  // Left to right on the screen: the items, and inside the Hebrew one the
  // clusters from the last letter to the first.
  EXPECT_LT(items[0].x, items[1].x);
  EXPECT_LT(items[1].x, items[2].x);
  const auto& hebrew = items[1].clusters;
  ASSERT_EQ(hebrew.size(), 3u);
  EXPECT_GT(hebrew[0].x, hebrew[1].x);
  EXPECT_GT(hebrew[1].x, hebrew[2].x);
  EXPECT_FLOAT_EQ(hebrew[2].x, items[1].x);
}

TEST(VisualOrder, TrailingSpaceOfARightToLeftRunTakesTheParagraphLevel) {
  // The space between the Hebrew word and the line break belongs to the
  // left-to-right paragraph's level at the line's end (rule L1).
  const float width = advance_of("abc ") + advance_of("\u05D0\u05D1") + 1.0f;
  auto paragraph = lay("abc \u05D0\u05D1 \u05D2\u05D3", wrap_at(width));
  ASSERT_EQ(paragraph.lines().size(), 2u);
  const auto& items = paragraph.lines()[0].items;
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.back().bidi_level, 0);
  EXPECT_EQ(items.back().text_start, 8u);
}

TEST(Alignment, OffsetsOfEveryAlignment) {
  const float width = advance_of("abc");
  struct Case {
    Alignment alignment;
    std::string text;
    float x;
  };
  const float rtl_width = advance_of("\u200F\u05D0\u05D1");
  const std::vector<Case> cases = {
      {Alignment::Start, "abc", 0.0f},
      {Alignment::End, "abc", 100.0f - width},
      {Alignment::Left, "abc", 0.0f},
      {Alignment::Centre, "abc", (100.0f - width) * 0.5f},
      {Alignment::Right, "abc", 100.0f - width},
      {Alignment::Justified, "abc", 0.0f},
      // A right-to-left paragraph (its first strong character is U+200F)
      // starts at the right under alignment 0.
      {Alignment::Start, "\u200F\u05D0\u05D1", 100.0f - rtl_width},
      {Alignment::End, "\u200F\u05D0\u05D1", 0.0f},
      {Alignment::Left, "\u200F\u05D0\u05D1", 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.alignment));
    SCOPED_TRACE(c.text);
    auto settings = wrap_at(100.0f);
    settings.alignment = c.alignment;
    auto paragraph = lay(c.text, settings);
    ASSERT_EQ(paragraph.lines().size(), 1u);
    EXPECT_FLOAT_EQ(paragraph.lines()[0].x, c.x);
  }
  EXPECT_EQ(lay("\u200Fabc").base_level(), 1);
}

TEST(Alignment, UnwrappedLinesAlignInTheWidestLineOrTheFixedWidth) {
  LayoutSettings settings;
  settings.alignment = Alignment::Right;
  auto paragraph = lay("a\u2028abc", settings);
  ASSERT_EQ(paragraph.lines().size(), 2u);
  EXPECT_FLOAT_EQ(paragraph.lines()[0].x, advance_of("abc") - advance_of("a"));
  EXPECT_FLOAT_EQ(paragraph.lines()[1].x, 0.0f);
  settings.fixed_line_width = true;
  settings.line_width = 50.0f;
  paragraph = lay("a\u2028abc", settings);
  EXPECT_FLOAT_EQ(paragraph.lines()[0].x, 50.0f - advance_of("a"));
  EXPECT_FLOAT_EQ(paragraph.lines()[1].x, 50.0f - advance_of("abc"));
}

TEST(Alignment, JustifiedLinesAreTheWrapWidthExceptTheLast) {
  auto settings = wrap_at(120.0f);
  settings.alignment = Alignment::Justified;
  auto paragraph = lay("one two three four five six seven eight\u2028nine ten eleven twelve", settings);
  ASSERT_GT(paragraph.lines().size(), 3u);
  for (std::size_t l = 0; l < paragraph.lines().size(); ++l) {
    const Line& line = paragraph.lines()[l];
    SCOPED_TRACE(l);
    const bool stretched = !line.hard_break && l + 1 < paragraph.lines().size();
    if (stretched) {
      EXPECT_NEAR(line.width, 120.0f, 1e-3f);
      // The last visible cluster ends at the wrap width.
      float right = 0.0f;
      for (const auto& item : line.items) {
        for (const auto& cluster : item.clusters) {
          if (!cluster.whitespace) right = std::max(right, cluster.x + cluster.advance);
        }
      }
      EXPECT_NEAR(right, 120.0f, 1e-3f);
    } else {
      EXPECT_LT(line.width, 120.0f);
    }
  }
}

TEST(LineMetrics, FromTheRunsOrTheLineHeight) {
  auto paragraph = lay("ab\u2028");
  ASSERT_EQ(paragraph.lines().size(), 2u);
  const Line& first = paragraph.lines()[0];
  EXPECT_GT(first.ascent, 0.0f);
  EXPECT_GT(first.descent, 0.0f);
  EXPECT_FLOAT_EQ(first.baseline - first.top, first.ascent + (first.bottom - first.top - first.ascent - first.descent) * 0.5f);
  // The empty last line measures the default face alike.
  EXPECT_FLOAT_EQ(paragraph.lines()[1].bottom - paragraph.lines()[1].top, first.bottom - first.top);
  LayoutSettings settings;
  settings.line_height = 30.0f;
  auto tall = lay("ab\u2028cd", settings);
  EXPECT_FLOAT_EQ(tall.lines()[1].top, 30.0f);
  EXPECT_FLOAT_EQ(tall.height(), 60.0f);
  EXPECT_FLOAT_EQ(tall.lines()[0].baseline, (30.0f - first.ascent - first.descent) * 0.5f + first.ascent);
}

TEST(InlineBoxes, SitOnTheBaselineAndTakeTheirWidth) {
  ShapingRequest request;
  request.text = "ab";
  request.font_size = 16.0f;
  ShapingStyle style;
  style.families = {"DejaVu Sans"};
  request.ranges.push_back({0, 2, style, Brush{0}});
  request.inline_boxes.push_back({7, 1, 20.0f, 40.0f});
  auto paragraph = Paragraph::layout(*shape(fonts(), request), request.text, {});
  EXPECT_EQ(paragraph.inline_box_count(), 1u);
  const Line& line = paragraph.lines()[0];
  ASSERT_EQ(line.inline_boxes.size(), 1u);
  EXPECT_EQ(line.inline_boxes[0].id, 7u);
  EXPECT_FLOAT_EQ(line.inline_boxes[0].x, advance_of("a"));
  EXPECT_FLOAT_EQ(line.inline_boxes[0].y + 40.0f, line.baseline);
  EXPECT_FLOAT_EQ(line.ascent, 40.0f);
  EXPECT_FLOAT_EQ(line.advance, advance_of("ab") + 20.0f);
}

TEST(Queries, ClusterAtPointAndAtIndex) {
  auto paragraph = lay("abc");
  const float a = advance_of("a");
  const float mid = paragraph.lines()[0].bottom * 0.5f;
  struct Case {
    float x;
    std::size_t start;
    bool right_half;
    bool inside;
  };
  const std::vector<Case> cases = {
      {a * 0.25f, 0, false, true}, {a * 0.75f, 0, true, true}, {a + 0.1f, 1, false, true},
      {-5.0f, 0, false, false},    {1000.0f, 2, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    auto hit = paragraph.cluster_at_point(c.x, mid);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->cluster.text_start, c.start);
    EXPECT_EQ(hit->right_half, c.right_half);
    EXPECT_EQ(hit->inside, c.inside);
  }
  EXPECT_EQ(paragraph.cluster_at_index(1)->text_start, 1u);
  EXPECT_FALSE(paragraph.cluster_at_index(3).has_value());
  EXPECT_FALSE(lay("").cluster_at_point(0.0f, 0.0f).has_value());
}

TEST(Queries, CaretGeometryAtASoftBreakAndInRightToLeftText) {
  const float hello = advance_of("hello ");
  auto paragraph = lay("hello world", wrap_at(advance_of("world") + 1.0f));
  ASSERT_EQ(paragraph.lines().size(), 2u);
  auto up = paragraph.caret_geometry({6, CaretAffinity::Upstream});
  auto down = paragraph.caret_geometry({6, CaretAffinity::Downstream});
  EXPECT_EQ(up.line, 0u);
  EXPECT_FLOAT_EQ(up.left, hello);
  EXPECT_EQ(down.line, 1u);
  EXPECT_FLOAT_EQ(down.left, 0.0f);
  EXPECT_FLOAT_EQ(down.right, down.left);
  EXPECT_FLOAT_EQ(down.top, paragraph.lines()[1].top);

  // Right to left: the caret before the first letter is at the right.
  auto hebrew = lay("\u05D0\u05D1");
  EXPECT_FLOAT_EQ(hebrew.caret_geometry({0, CaretAffinity::Downstream}).left, advance_of("\u05D0\u05D1"));
  EXPECT_NEAR(hebrew.caret_geometry({4, CaretAffinity::Upstream}).left, 0.0f, 1e-4f);

  // After a final forced break the caret is on the empty last line.
  auto broken = lay("ab\u2028");
  EXPECT_EQ(broken.caret_geometry({5, CaretAffinity::Upstream}).line, 1u);
  EXPECT_EQ(broken.caret_geometry({2, CaretAffinity::Downstream}).line, 0u);
}

TEST(Queries, SelectionAcrossDirectionsSplitsIntoTwoRectangles) {
  const std::string text = "abc \u05D0\u05D1\u05D2 def";
  auto paragraph = lay(text);
  // From "c" into the Hebrew word's first letter.
  auto rects = paragraph.selection_rects(2, 6);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].line, 0u);
  EXPECT_EQ(rects[1].line, 0u);
  EXPECT_FLOAT_EQ(rects[0].left, advance_of("ab"));
  EXPECT_FLOAT_EQ(rects[0].right, advance_of("abc "));
  EXPECT_LT(rects[0].right, rects[1].left);
  // Wholly inside one run: one rectangle.
  EXPECT_EQ(paragraph.selection_rects(0, 3).size(), 1u);
  EXPECT_TRUE(paragraph.selection_rects(3, 3).empty());
  // Over a soft break: one per line.
  auto wrapped = lay("hello world", wrap_at(advance_of("world") + 1.0f));
  EXPECT_EQ(wrapped.selection_rects(2, 9).size(), 2u);
}

TEST(Queries, WordBoundaries) {
  struct Case {
    std::string text;
    std::size_t from;
    std::size_t next;
    std::size_t previous;
  };
  const std::vector<Case> cases = {
      {"hello, world", 0, 5, 0},
      {"hello, world", 5, 6, 0},   // punctuation is a word of its own
      {"hello, world", 6, 12, 5},  // over the space, then a word
      {"hello, world", 12, 12, 7},
      {"hello, world", 2, 5, 0},   // inside a word: to its ends
      {"hello, world", 7, 12, 5},
      {"foo_bar baz", 0, 7, 0},    // the underscore joins
      {"foo_bar baz", 7, 11, 0},
      {"pi 3.14 ok", 2, 7, 0},     // a number with its point is one word
      {"pi 3.14 ok", 10, 10, 8},
      {"a \U0001F600\U0001F600 b", 2, 6, 0},  // each emoji is a word
      {"a \U0001F600\U0001F600 b", 10, 12, 6},
      {"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD", 0, 8, 0},
      {"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD", 17, 17, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " @" + std::to_string(c.from));
    auto paragraph = lay(c.text);
    EXPECT_EQ(paragraph.next_word_boundary(c.from), c.next);
    EXPECT_EQ(paragraph.previous_word_boundary(c.from), c.previous);
  }
}

TEST(Queries, LineAndHardLineBoundaries) {
  // "hello world" soft-wrapped, a forced break, then "abc".
  auto paragraph = lay("hello world\u2028abc", wrap_at(advance_of("world") + 1.0f));
  ASSERT_EQ(paragraph.lines().size(), 3u);
  EXPECT_EQ(paragraph.line_start(1), (CaretPosition{6, CaretAffinity::Downstream}));
  EXPECT_EQ(paragraph.line_end(0), (CaretPosition{6, CaretAffinity::Upstream}));
  EXPECT_EQ(paragraph.line_end(1), (CaretPosition{11, CaretAffinity::Downstream}));
  EXPECT_EQ(paragraph.line_end(2), (CaretPosition{17, CaretAffinity::Downstream}));
  EXPECT_EQ(paragraph.hard_line_start(8).index, 0u);
  EXPECT_EQ(paragraph.hard_line_end(2).index, 11u);
  EXPECT_EQ(paragraph.hard_line_start(15).index, 14u);
  EXPECT_EQ(paragraph.hard_line_end(15).index, 17u);

  const float second_line = paragraph.lines()[1].top + 1.0f;
  EXPECT_EQ(paragraph.selection_at_point(SelectionGranularity::VisualLine, 5.0f, second_line), (ByteRange{6, 11}));
  EXPECT_EQ(paragraph.selection_at_point(SelectionGranularity::HardLine, 5.0f, second_line), (ByteRange{0, 11}));
  EXPECT_EQ(paragraph.selection_at_point(SelectionGranularity::Word, 1.0f, second_line), (ByteRange{6, 11}));
  EXPECT_EQ(paragraph.selection_at_point(SelectionGranularity::HardLine, 5.0f, 1000.0f), (ByteRange{14, 17}));
}

}  // namespace
}  // namespace zeph::text::engine
