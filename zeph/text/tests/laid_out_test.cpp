#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "laid_out_fixtures.hpp"

namespace zeph::text {
namespace {

using namespace zeph::text::testing;
constexpr auto D = CaretAffinity::Downstream;
constexpr auto U = CaretAffinity::Upstream;

float advance_of(const std::string& text) { return paragraph_of(text).lines()[0].advance; }

TEST(EngineLayoutQueries, TheEmptyParagraph) {
  auto layout = engine_layout_of("");
  EXPECT_EQ(layout->len(), 0u);
  EXPECT_EQ(layout->line_count(), 1u);
  EXPECT_FLOAT_EQ(layout->layout_size().width, 0.0f);
  EXPECT_GT(layout->layout_size().height, 0.0f);
  EXPECT_FLOAT_EQ(layout->layout_size().height, layout->layout().height());
  const auto bounds = layout->caret_bounds(0, D, 20.0f);
  ASSERT_TRUE(bounds.has_value());
  EXPECT_EQ(*bounds, (TextBounds{{layout->inline_lines().front().origin.x, 0.0f}, {0.0f, 20.0f}}));
  EXPECT_FALSE(layout->caret_bounds(1, D, 20.0f).has_value());
  EXPECT_FALSE(layout->visual_move(0, D, true).has_value());
  EXPECT_FALSE(layout->range_line_boxes(0, 0).has_value());
  EXPECT_EQ(layout->caret_at_point(5.0f, 5.0f, 20.0f), (CaretAtPoint{true, {0, D}}));
  EXPECT_EQ(layout->range_at_point(0, 5.0f, 5.0f, 20.0f), (TextRange{0, 0}));
  EXPECT_FALSE(layout->previous_grapheme(0).has_value());
  EXPECT_FALSE(layout->next_grapheme(0).has_value());
}

TEST(EngineLayoutQueries, LineFromY) {
  struct Case {
    float y;
    float line_height;
    std::uint64_t line;
  };
  const std::vector<Case> cases = {
      {-5.0f, 20.0f, 0},
      {-0.0f, 20.0f, 0},
      {45.0f, 20.0f, 2},
      {45.0f, 0.0f, 0},
      {45.0f, -0.0f, 0},
      {45.0f, -3.0f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 20.0f, 0},
      {3e38f, 1e-30f, std::numeric_limits<std::uint64_t>::max()},
      {19.999f, 20.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    EXPECT_EQ(line_number_at(c.y, c.line_height), c.line);
  }
  auto layout = engine_layout_of("hello world", wrapped_at(advance_of("world") + 1.0f));
  ASSERT_EQ(layout->line_count(), 2u);
  // Negative y and line heights of 0 and -0.0 all address line 0; y far
  // below addresses the last line.
  for (float line_height : {0.0f, -0.0f, 20.0f}) {
    const auto caret = layout->caret_at_point(1.0f, -100.0f, line_height);
    EXPECT_TRUE(caret.outside);
    EXPECT_EQ(caret.caret, (CaretPosition{0, D}));
  }
  EXPECT_EQ(layout->caret_at_point(1000.0f, 1000.0f, 20.0f), (CaretAtPoint{true, {11, U}}));
  EXPECT_EQ(layout->caret_at_point(1.0f, 25.0f, 20.0f), (CaretAtPoint{false, {6, D}}));
}

TEST(EngineLayoutQueries, IndexAtPointIsExactOnlyInsideALine) {
  auto layout = engine_layout_of("abc");
  const float a = advance_of("a");
  EXPECT_EQ(layout->index_at_point(a + 0.5f, 5.0f, 20.0f), (IndexAtPoint{true, 1}));
  EXPECT_EQ(layout->index_at_point(a * 0.9f, 5.0f, 20.0f), (IndexAtPoint{true, 0}));
  EXPECT_EQ(layout->index_at_point(-4.0f, 5.0f, 20.0f), (IndexAtPoint{false, 0}));
  EXPECT_EQ(layout->index_at_point(500.0f, 5.0f, 20.0f), (IndexAtPoint{false, 3}));
  EXPECT_EQ(layout->index_at_point(a + 0.5f, 45.0f, 20.0f).exact, false);
}

TEST(EngineLayoutQueries, CaretStops) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<CaretPosition> stops;
  };
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const std::vector<Case> cases = {
      // (1, Upstream) and (1, Downstream) share a stop; the first seen names it.
      {"two letters", "ab", {{0, D}, {1, U}, {2, U}}},
      {"a family emoji is one grapheme", family + "x", {{0, D}, {18, U}, {19, U}}},
      {"combining marks stay with their letter", "e\u0301\u0302x", {{0, D}, {5, U}, {6, U}}},
      // Right to left, the left edge of a cluster is its end, Upstream.
      {"right to left", "\u05D0\u05D1", {{4, U}, {2, D}, {0, D}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto layout = engine_layout_of(c.text);
    std::vector<CaretPosition> carets;
    for (const auto& stop : layout->caret_stops().stops) carets.push_back(stop.caret);
    EXPECT_EQ(carets, c.stops);
  }
  auto ab = engine_layout_of("ab");
  EXPECT_EQ(ab->caret_stops().by_caret.size(), 4u);
  EXPECT_EQ(ab->visual_move(0, D, true), (CaretPosition{1, U}));
  EXPECT_EQ(ab->visual_move(1, D, true), (CaretPosition{2, U}));
  EXPECT_EQ(ab->visual_move(1, U, false), (CaretPosition{0, D}));
  EXPECT_FALSE(ab->visual_move(2, U, true).has_value());
  EXPECT_FALSE(ab->visual_move(0, D, false).has_value());
  // Inside a grapheme the caret snaps to its start.
  auto marks = engine_layout_of("e\u0301x");
  EXPECT_EQ(marks->snap_caret(1, U), (CaretPosition{0, D}));
  EXPECT_EQ(marks->snap_caret(3, U), (CaretPosition{3, U}));
  EXPECT_EQ(marks->snap_caret(9, D), (CaretPosition{4, U}));
  EXPECT_EQ(marks->visual_move(1, D, true), (CaretPosition{3, U}));
}

TEST(EngineLayoutQueries, CaretAtASoftBreak) {
  auto layout = engine_layout_of("hello world", wrapped_at(advance_of("world") + 1.0f));
  ASSERT_EQ(layout->line_count(), 2u);
  const auto up = layout->caret_bounds(6, U, 20.0f);
  const auto down = layout->caret_bounds(6, D, 20.0f);
  EXPECT_EQ(up->origin.y, 0.0f);
  EXPECT_FLOAT_EQ(up->origin.x, advance_of("hello "));
  EXPECT_EQ(down->origin.y, 20.0f);
  EXPECT_FLOAT_EQ(down->origin.x, 0.0f);
  EXPECT_EQ(down->size, (geometry::Size<float>{0.0f, 20.0f}));
  // Moving by visual stops crosses the break through both carets' stops.
  EXPECT_EQ(layout->visual_move(6, U, true), (CaretPosition{6, D}));
  // The end of the first line and the start of the second by line moves.
  EXPECT_EQ(layout->move_caret(2, D, {CaretMovementUnit::Line, CaretMovementDirection::End}, std::nullopt).caret,
            (CaretPosition{6, U}));
  EXPECT_EQ(layout->move_caret(8, D, {CaretMovementUnit::Line, CaretMovementDirection::Start}, std::nullopt).caret,
            (CaretPosition{6, D}));
}

TEST(EngineLayoutQueries, AHardBreakNeverTakesTheCaretPastIt) {
  auto layout = engine_layout_of("ab\u2028cd");
  // Far right of the first line: before the break, not after it.
  EXPECT_EQ(layout->caret_at_point(500.0f, 5.0f, 20.0f).caret, (CaretPosition{2, D}));
  EXPECT_EQ(layout->caret_at_point(500.0f, 25.0f, 20.0f).caret, (CaretPosition{7, U}));
  EXPECT_EQ(layout->range_at_point(1, 1.0f, 5.0f, 20.0f), (TextRange{0, 2}));
  EXPECT_EQ(layout->range_at_point(2, 1.0f, 25.0f, 20.0f), (TextRange{5, 7}));
  EXPECT_EQ(layout->range_at_point(0, 1.0f, 25.0f, 20.0f), (TextRange{5, 7}));
}

TEST(EngineLayoutQueries, SelectionAcrossDirectionsGivesTwoRectanglesOnOneLine) {
  auto layout = engine_layout_of("abc \u05D0\u05D1\u05D2 def");
  const auto rects = layout->selection_bounds(2, 6, 20.0f);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].origin.y, 0.0f);
  EXPECT_EQ(rects[1].origin.y, 0.0f);
  EXPECT_EQ(rects[0].size.height, 20.0f);
  EXPECT_FLOAT_EQ(rects[0].origin.x, advance_of("ab"));
  // Reversed ends select the same.
  EXPECT_EQ(layout->selection_bounds(6, 2, 20.0f), rects);
  EXPECT_TRUE(layout->selection_bounds(3, 3, 20.0f).empty());
}

TEST(EngineLayoutQueries, RangesLineBoxes) {
  auto layout = engine_layout_of("abcdef");
  const std::vector<TextRange> ranges = {{0, 0}, {2, 1}, {0, 3}, {2, 4}, {1, 2}};
  const auto boxes = layout->ranges_line_boxes(ranges);
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_TRUE(boxes[0].empty());
  EXPECT_TRUE(boxes[1].empty());
  // Adjacent clusters merge into one box per line.
  ASSERT_EQ(boxes[2].size(), 1u);
  EXPECT_FLOAT_EQ(boxes[2][0].bounds.origin.x, 0.0f);
  EXPECT_FLOAT_EQ(boxes[2][0].bounds.size.width, advance_of("abc"));
  EXPECT_EQ(boxes[2][0].bounds.origin.y, layout->inline_lines()[0].origin.y);
  EXPECT_EQ(boxes[2][0].bounds.size.height, layout->inline_lines()[0].size.height);
  // Both ranges covering "c" get its box.
  ASSERT_EQ(boxes[3].size(), 1u);
  EXPECT_FLOAT_EQ(boxes[3][0].bounds.origin.x, advance_of("ab"));
  ASSERT_EQ(boxes[4].size(), 1u);
  EXPECT_FALSE(layout->range_line_boxes(3, 3).has_value());
  EXPECT_EQ(*layout->range_line_boxes(0, 3), boxes[2]);

  // Right to left text gives its boxes in visual order; a wrapped range
  // gives one box per line with the line's real position.
  auto wrapped = engine_layout_of("hello world", wrapped_at(advance_of("world") + 1.0f));
  const auto across = *wrapped->range_line_boxes(3, 9);
  ASSERT_EQ(across.size(), 2u);
  EXPECT_EQ(across[0].line, 0u);
  EXPECT_EQ(across[1].line, 1u);
  EXPECT_EQ(across[1].bounds.origin.y, wrapped->inline_lines()[1].origin.y);
}

TEST(EngineLayoutQueries, WordLineAndDocumentMoves) {
  auto layout = engine_layout_of("hello, world\u2028next line");
  auto move = [&](std::uint64_t index, CaretMovementUnit unit, CaretMovementDirection direction) {
    return layout->move_caret(index, D, {unit, direction}, std::nullopt).caret.index;
  };
  using Unit = CaretMovementUnit;
  using Dir = CaretMovementDirection;
  EXPECT_EQ(move(0, Unit::Word, Dir::Forward), 5u);
  EXPECT_EQ(move(6, Unit::Word, Dir::Forward), 12u);
  EXPECT_EQ(move(12, Unit::Word, Dir::Backward), 7u);
  EXPECT_EQ(move(3, Unit::Word, Dir::Up), 3u);
  EXPECT_EQ(move(17, Unit::HardLine, Dir::Start), 15u);
  EXPECT_EQ(move(3, Unit::HardLine, Dir::End), 12u);
  EXPECT_EQ(move(17, Unit::Document, Dir::Start), 0u);
  EXPECT_EQ(move(3, Unit::Document, Dir::End), layout->len());
  // Unknown units move visually sideways and keep the caret otherwise.
  EXPECT_EQ(layout->move_caret(0, D, {static_cast<Unit>(9), Dir::Forward}, std::nullopt).caret, (CaretPosition{1, U}));
  EXPECT_EQ(layout->move_caret(1, U, {static_cast<Unit>(9), Dir::Up}, std::nullopt).caret, (CaretPosition{1, U}));
  // Visual moves absent at the end leave the caret as given.
  EXPECT_EQ(layout->move_caret(layout->len(), U, {Unit::Visual, Dir::Forward}, 4.0f),
            (MovedCaret{std::nullopt, {layout->len(), U}}));
}

TEST(EngineLayoutQueries, UpAndDownKeepThePreferredX) {
  // Three lines: long, short, long.
  auto layout = engine_layout_of("abcdefgh\u2028ab\u2028abcdefgh");
  using Unit = CaretMovementUnit;
  using Dir = CaretMovementDirection;
  const auto first = layout->move_caret(7, D, {Unit::Line, Dir::Down}, std::nullopt);
  ASSERT_TRUE(first.preferred_x.has_value());
  EXPECT_FLOAT_EQ(*first.preferred_x, advance_of("abcdefg"));
  // The short line's end, before its break.
  EXPECT_EQ(first.caret, (CaretPosition{13, D}));
  const auto second = layout->move_caret(first.caret.index, first.caret.affinity, {Unit::Line, Dir::Down}, first.preferred_x);
  EXPECT_EQ(second.caret.index, 23u);
  EXPECT_EQ(second.preferred_x, first.preferred_x);
  // Past the first or last line: the text's start or end, the preferred x kept.
  EXPECT_EQ(layout->move_caret(3, D, {Unit::Line, Dir::Up}, 12.0f), (MovedCaret{12.0f, {0, D}}));
  EXPECT_EQ(layout->move_caret(20, D, {Unit::Line, Dir::Down}, std::nullopt), (MovedCaret{std::nullopt, {24, U}}));
}

TEST(EngineLayoutQueries, Graphemes) {
  auto layout = engine_layout_of("a\u0301b");
  EXPECT_EQ(layout->previous_grapheme(3), (TextRange{0, 3}));
  EXPECT_EQ(layout->previous_grapheme(2), (TextRange{0, 3}));
  EXPECT_EQ(layout->next_grapheme(0), (TextRange{0, 3}));
  EXPECT_EQ(layout->next_grapheme(3), (TextRange{3, 4}));
  EXPECT_FALSE(layout->next_grapheme(4).has_value());
  EXPECT_FALSE(layout->previous_grapheme(0).has_value());
}

TEST(EngineLayoutQueries, DebugDescriptionsNameTheirFields) {
  auto mapped = mapped_of("ab", {}, TextDirection::RightToLeft, 2);
  const std::string text = mapped.layout->debug_description();
  for (const char* field : {"SourceMappedLayout {", "source_len: 2", "map: SourceMap { source_to_backend: [6, 7, 8]",
                            "backend_to_source: [", "inner: EngineLayout {", "layout:", "inline_lines: [InlineVisualLine { origin:",
                            "baseline:", "text: \"", "caret_stops: [EngineCaretStop { caret: CaretPosition { index:",
                            "affinity: ", "block:", "inline:", "graphemes: [0..3"}) {
    EXPECT_NE(text.find(field), std::string::npos) << field << " in " << text;
  }
}

TEST(SourceMapping, BackendTextsAndTables) {
  struct Case {
    const char* name;
    std::string source;
    TextDirection direction;
    std::uint8_t mode;
    std::vector<DirectionSpan> spans;
    std::string backend;
    std::vector<std::uint64_t> s2b;
  };
  const std::vector<Case> cases = {
      {"automatic, no marks", "ab", TextDirection::Automatic, 0, {}, "ab", {0, 1, 2}},
      {"explicit right to left, mode 0", "ab", TextDirection::RightToLeft, 0, {}, "\u200Fab", {3, 4, 5}},
      {"explicit right to left, isolate", "ab", TextDirection::RightToLeft, 2, {}, "\u200F\u2067ab\u2069", {6, 7, 8}},
      {"explicit left to right, embedding", "ab", TextDirection::LeftToRight, 1, {}, "\u200E\u202Aab\u202C", {6, 7, 8}},
      {"override", "ab", TextDirection::RightToLeft, 3, {}, "\u200F\u202Eab\u202C", {6, 7, 8}},
      {"isolate with override", "ab", TextDirection::LeftToRight, 4, {}, "\u200E\u2066\u202Dab\u202C\u2069", {9, 10, 11}},
      {"first strong isolate", "ab", TextDirection::RightToLeft, 5, {}, "\u200F\u2068ab\u2069", {6, 7, 8}},
      {"an isolate over bytes 2..4", "abcdef", TextDirection::Automatic, 0,
       {{2, 4, TextDirection::LeftToRight, 2}}, "ab\u2066cd\u2069ef", {0, 1, 5, 6, 10, 11, 12}},
      {"a right-to-left isolate over bytes 2..4", "abcdef", TextDirection::Automatic, 0,
       {{2, 4, TextDirection::RightToLeft, 2}}, "ab\u2067cd\u2069ef", {0, 1, 5, 6, 10, 11, 12}},
      {"an empty span closes where it opens", "ab", TextDirection::Automatic, 0,
       {{1, 1, TextDirection::LeftToRight, 1}}, "a\u202A\u202Cb", {0, 4, 8}},
      {"nested spans with one start close innermost first", "abcd", TextDirection::Automatic, 0,
       {{0, 2, TextDirection::RightToLeft, 2}, {0, 4, TextDirection::LeftToRight, 2}},
       "\u2066\u2067ab\u2069cd\u2069", {6, 7, 11, 12, 13}},
      {"spans that are reversed, too long or cut a character are skipped", "a\u00E9b", TextDirection::Automatic, 0,
       {{2, 1, TextDirection::LeftToRight, 2}, {0, 9, TextDirection::LeftToRight, 2}, {2, 3, TextDirection::LeftToRight, 2}},
       "a\u00E9b", {0, 1, 2, 3, 4}},
      {"mode 0 spans add nothing", "ab", TextDirection::Automatic, 0, {{0, 2, TextDirection::RightToLeft, 0}}, "ab", {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BackendText backend = make_backend_text(c.source, c.direction, c.mode, c.spans);
    EXPECT_EQ(backend.text, c.backend);
    EXPECT_EQ(backend.map.source_to_backend, c.s2b);
    ASSERT_EQ(backend.map.backend_to_source.size(), backend.text.size() + 1);
    // Round trip at every source offset.
    for (std::uint64_t s = 0; s <= c.source.size(); ++s) EXPECT_EQ(backend.map.b2s(backend.map.s2b(s)), s) << s;
  }
  const BackendText rtl = make_backend_text("ab", TextDirection::RightToLeft, 0, {});
  EXPECT_EQ(rtl.map.backend_to_source, (std::vector<std::uint64_t>{0, 0, 0, 0, 1, 2}));
  // Lookups past the end give the last entry; an empty table gives 0.
  EXPECT_EQ(rtl.map.s2b(99), 5u);
  EXPECT_EQ(SourceMap{}.b2s(3), 0u);
}

TEST(SourceMapping, AMappedParagraphAnswersInSourceOffsets) {
  auto mapped = mapped_of("ab", {}, TextDirection::RightToLeft, 2);
  const auto& layout = *mapped.layout;
  EXPECT_EQ(layout.len(), 2u);
  EXPECT_EQ(mapped.inner->len(), 11u);
  // Visual moves never stop between the marks and the letters.
  std::set<std::uint64_t> seen;
  CaretPosition at = layout.snap_caret(0, D);
  for (int i = 0; i < 10; ++i) {
    auto moved = layout.visual_move(at.index, at.affinity, true);
    if (!moved) break;
    EXPECT_NE(moved->index, at.index);
    seen.insert(moved->index);
    at = *moved;
  }
  EXPECT_EQ(seen, (std::set<std::uint64_t>{1, 2}));
  EXPECT_EQ(layout.snap_caret(1, U), (CaretPosition{1, U}));
  EXPECT_EQ(layout.next_grapheme(0), (TextRange{0, 1}));
  EXPECT_EQ(layout.previous_grapheme(2), (TextRange{1, 2}));
  EXPECT_FALSE(layout.previous_grapheme(0).has_value());
  EXPECT_EQ(layout.range_at_point(2, 1.0f, 1.0f, 20.0f), (TextRange{0, 2}));
  // Both ends of the source are the nearer of its two carets.
  const auto far_right = layout.caret_at_point(1000.0f, 5.0f, 20.0f);
  const auto far_left = layout.caret_at_point(-1000.0f, 5.0f, 20.0f);
  EXPECT_NE(far_right.caret.index, far_left.caret.index);
  EXPECT_TRUE(far_right.outside);
  // An empty source answers (0, Downstream).
  EXPECT_EQ(mapped_of("", {}, TextDirection::RightToLeft, 2).layout->caret_at_point(3.0f, 3.0f, 20.0f).caret,
            (CaretPosition{0, D}));
  // Boxes of the source range, mapped through to the backend.
  const std::vector<TextRange> ranges = {{0, 1}, {0, 2}};
  const auto boxes = layout.ranges_line_boxes(ranges);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].size(), 1u);
  EXPECT_EQ(*layout.range_line_boxes(0, 2), boxes[1]);
}

// The generated checks run over these texts at these widths.
const std::vector<std::string>& generated_texts() {
  static const std::vector<std::string> texts = {
      "The quick brown fox jumps over the lazy dog.",
      "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD, \u05DE\u05D4 \u05E9\u05DC\u05D5\u05DE\u05DA?",
      "\u0627\u0644\u0633\u0644\u0627\u0645 \u0639\u0644\u064A\u0643\u0645 \u064A\u0627 \u0635\u062F\u064A\u0642\u064A",
      "mixed \u05E2\u05D1\u05E8\u05D9\u05EA and English 123 \u0639\u0631\u0628\u064A",
      "\U0001F468\u200D\U0001F469\u200D\U0001F467 family \U0001F1EB\U0001F1F7 flag \U0001F44D\U0001F3FD ok",
      "e\u0301a\u0300\u0323 combining o\u0308\u0304 marks",
      "line one\u2028line two  \u2028\u2028after an empty line",
      "",
      "   leading and trailing spaces   ",
      "averyveryverylongwordwithoutanybreakopportunityatall",
  };
  return texts;
}

struct Variant {
  TextDirection direction;
  std::uint8_t mode;
  std::vector<DirectionSpan> spans;
};

std::vector<Variant> variants_for(std::size_t length) {
  std::vector<Variant> variants = {{TextDirection::Automatic, 0, {}}};
  for (std::uint8_t mode = 0; mode <= 5; ++mode) variants.push_back({TextDirection::RightToLeft, mode, {}});
  variants.push_back({TextDirection::LeftToRight, 2, {}});
  for (std::uint8_t mode = 1; mode <= 5; ++mode) {
    variants.push_back({TextDirection::Automatic, 0, {{0, length / 2, TextDirection::RightToLeft, mode}}});
  }
  return variants;
}

bool on_char_boundary(const std::string& text, std::uint64_t index) {
  return index == text.size() || (index < text.size() && (static_cast<unsigned char>(text[index]) & 0xC0) != 0x80);
}

TEST(GeneratedChecks, ParagraphsKeepTheirInvariants) {
  for (const std::string& text : generated_texts()) {
    for (float width : {40.0f, 90.0f, 250.0f, 10000.0f}) {
      SCOPED_TRACE(text + " at " + std::to_string(width));
      auto layout = engine_layout_of(text, wrapped_at(width));
      const auto& paragraph = layout->layout();
      // Line ranges tile the text; every cluster belongs to exactly one line.
      std::uint64_t next = 0;
      std::size_t covered = 0;
      for (std::size_t l = 0; l < paragraph.lines().size(); ++l) {
        const auto& line = paragraph.lines()[l];
        EXPECT_EQ(line.text_start, next);
        next = line.text_end;
        for (const auto& item : line.items) {
          for (const auto& cluster : item.clusters) {
            EXPECT_GE(cluster.text_start, line.text_start);
            EXPECT_LE(cluster.text_end, line.text_end);
            covered += cluster.text_end - cluster.text_start;
          }
        }
      }
      EXPECT_EQ(next, text.size());
      EXPECT_EQ(covered, text.size());
      // The cluster at a cluster's own centre is that cluster.
      for (std::size_t l = 0; l < paragraph.lines().size(); ++l) {
        const auto& line = paragraph.lines()[l];
        for (const auto& item : line.items) {
          for (const auto& cluster : item.clusters) {
            if (cluster.advance <= 0.0f) continue;
            auto hit = paragraph.cluster_at_point(cluster.x + cluster.advance * 0.5f, (line.top + line.bottom) * 0.5f);
            ASSERT_TRUE(hit.has_value());
            EXPECT_EQ(hit->cluster.text_start, cluster.text_start);
          }
        }
      }
      // Every caret stop is a grapheme boundary; forward moves from the
      // start visit every stop once, then answer nothing.
      std::set<std::uint64_t> boundaries{0};
      for (const auto& range : layout->graphemes()) boundaries.insert(range.end);
      const auto& stops = layout->caret_stops().stops;
      for (const auto& stop : stops) EXPECT_TRUE(boundaries.contains(stop.caret.index)) << stop.caret.index;
      CaretPosition at = stops.front().caret;
      std::size_t visited = 1;
      while (auto moved = layout->visual_move(at.index, at.affinity, true)) {
        at = *moved;
        ++visited;
        ASSERT_LE(visited, stops.size());
      }
      EXPECT_EQ(visited, stops.size());
      // Many ranges in one call equal one call per range.
      std::vector<TextRange> ranges;
      for (std::uint64_t s = 0; s < text.size(); s += 3) ranges.push_back({s, std::min<std::uint64_t>(s + 7, text.size())});
      ranges.push_back({5, 2});
      const auto together = layout->ranges_line_boxes(ranges);
      for (std::size_t r = 0; r < ranges.size(); ++r) {
        const std::vector<RangeLineBox> alone = layout->range_line_boxes(ranges[r].start, ranges[r].end).value_or(std::vector<RangeLineBox>{});
        EXPECT_EQ(together[r], alone) << r;
      }
    }
  }
}

TEST(GeneratedChecks, SourceMapsRoundTripAndMovesStayOutsideControls) {
  for (const std::string& text : generated_texts()) {
    for (const auto& [variant, width] : [&] {
           std::vector<std::pair<Variant, float>> runs;
           for (const Variant& variant : variants_for(text.size())) {
             for (float width : {60.0f, 120.0f, 10000.0f}) runs.emplace_back(variant, width);
           }
           return runs;
         }()) {
      SCOPED_TRACE(text + " mode " + std::to_string(variant.mode) + " direction " +
                   std::to_string(static_cast<int>(variant.direction)) + " spans " + std::to_string(variant.spans.size()) +
                   " width " + std::to_string(width));
      auto spans = variant.spans;
      // Keep the span on a character boundary.
      for (auto& span : spans) {
        while (span.end > 0 && span.end < text.size() && (static_cast<unsigned char>(text[span.end]) & 0xC0) == 0x80) --span.end;
      }
      auto mapped = mapped_of(text, wrapped_at(width), variant.direction, variant.mode, spans);
      const auto& map = mapped.layout->map();
      for (std::uint64_t s = 0; s <= text.size(); ++s) EXPECT_EQ(map.b2s(map.s2b(s)), s) << s;
      // Every move lands on a source character boundary and makes progress:
      // a stop inside the inserted controls maps to where they were
      // inserted and is stepped over.
      CaretPosition at = mapped.layout->caret_at_point(-1e6f, 0.0f, 1e6f).caret;
      std::size_t moves = 0;
      while (auto moved = mapped.layout->visual_move(at.index, at.affinity, true)) {
        EXPECT_NE(moved->index, at.index);
        EXPECT_TRUE(on_char_boundary(text, moved->index)) << moved->index;
        at = *moved;
        // A source offset may stand at two places (a hanging space's two
        // sides), so the bound is the inner stops, not the source offsets.
        ASSERT_LE(++moves, mapped.inner->caret_stops().stops.size());
      }
      for (std::uint64_t s = 0; s <= text.size(); ++s) {
        if (!on_char_boundary(text, s)) continue;
        for (auto direction : {CaretMovementDirection::Forward, CaretMovementDirection::Backward}) {
          const auto moved = mapped.layout->move_caret(s, D, {CaretMovementUnit::Visual, direction}, std::nullopt);
          EXPECT_TRUE(on_char_boundary(text, moved.caret.index)) << moved.caret.index;
        }
      }
    }
  }
}

TEST(GeneratedChecks, ADocumentAnswersAsItsParagraphsShifted) {
  const std::string text = "first paragraph here\nsecond \u05E9\u05DC\u05D5\u05DD one\n\nlast one \U0001F44D";
  auto document = document_of(text, wrapped_at(90.0f));
  const auto& paragraphs = document->paragraphs();
  ASSERT_EQ(paragraphs.size(), 4u);
  for (const ParagraphLayout& paragraph : paragraphs) {
    const std::uint64_t start = paragraph.source.content.start;
    const auto& native = *paragraph.native;
    for (std::uint64_t local = 0; local <= native.len(); ++local) {
      SCOPED_TRACE(start + local);
      for (auto affinity : {D, U}) {
        const auto snapped = native.snap_caret(local, affinity);
        EXPECT_EQ(document->snap_caret(start + local, affinity), (CaretPosition{snapped.index + start, snapped.affinity}));
        auto bounds = native.caret_bounds(local, affinity, 10.0f);
        ASSERT_TRUE(bounds.has_value());
        bounds->origin.y += static_cast<float>(paragraph.first_line) * 10.0f;
        EXPECT_EQ(document->caret_bounds(start + local, affinity, 10.0f), bounds);
        if (auto moved = native.visual_move(local, affinity, true)) {
          EXPECT_EQ(document->visual_move(start + local, affinity, true), (CaretPosition{moved->index + start, moved->affinity}));
        }
      }
    }
    for (std::uint64_t line = 0; line < native.line_count(); ++line) {
      for (float x : {-5.0f, 7.0f, 40.0f, 500.0f}) {
        const float y = static_cast<float>(line) * 10.0f + 5.0f;
        const auto inner = native.caret_at_point(x, y, 10.0f);
        const auto outer = document->caret_at_point(x, y + static_cast<float>(paragraph.first_line) * 10.0f, 10.0f);
        EXPECT_EQ(outer, (CaretAtPoint{inner.outside, {inner.caret.index + start, inner.caret.affinity}}));
      }
    }
  }
}

TEST(Concurrency, EightThreadsMakeTheFirstQueryOfOneLayoutTogether) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "word \u05E9\u05DC\u05D5\u05DD ";
  auto layout = engine_layout_of(text, wrapped_at(200.0f));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  std::vector<std::optional<CaretPosition>> answers(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < 8) {
      }
      answers[static_cast<std::size_t>(t)] = layout->visual_move(0, D, true);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(layout->caret_stop_builds(), 1u);
  for (const auto& answer : answers) EXPECT_EQ(answer, answers.front());
}

}  // namespace
}  // namespace zeph::text
