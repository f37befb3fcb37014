// Document layout end to end: paragraph separators, the two layout caches
// (counted through the text system's shaping and line-breaking work), the
// errors of a paragraph and the mapping of lines back to source offsets.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "text_fixtures.hpp"
#include "zeph/text/document_layout.hpp"
#include "zeph/text/engine_layout.hpp"
#include "zeph/text/engine_text_system.hpp"
#include "zeph/text/source_map.hpp"

namespace zeph::text {
namespace {

using testing::kDejaVu;
using testing::kNoto;
using testing::text_system_with;

std::shared_ptr<EngineTextSystem> fonts() {
  return text_system_with({kDejaVu / "DejaVuSans.ttf", kNoto / "NotoSansHebrew-Regular.ttf"});
}

DocumentRun run(std::uint64_t length, style::Color color = {0, 0, 0, 1}) {
  DocumentRun run;
  run.length = length;
  run.shaping.font.family = "DejaVu Sans";
  run.paint.color = color;
  return run;
}

ValidatedDocument document_of(std::string text, std::optional<float> wrap_width = std::nullopt) {
  ValidatedDocument document;
  document.runs.push_back(run(text.size()));
  document.text = std::move(text);
  document.wrap.width = wrap_width;
  return document;
}

const EngineDocumentLayout* as_document(const LineRunLayout& layout) {
  return dynamic_cast<const EngineDocumentLayout*>(layout.laid_out.get());
}

TEST(LayoutDocument, ParagraphSeparators) {
  auto text = fonts();
  struct Case {
    std::string text;
    std::vector<ParagraphRange> paragraphs;  // empty: one paragraph, its own layout
    std::uint64_t lines;
  };
  const std::vector<Case> cases = {
      {"abc", {}, 1},
      {"a\nb", {{{0, 1}, {1, 2}}, {{2, 3}, {3, 3}}}, 2},
      {"a\r\nb", {{{0, 1}, {1, 3}}, {{3, 4}, {4, 4}}}, 2},
      {"a\rb", {{{0, 1}, {1, 2}}, {{2, 3}, {3, 3}}}, 2},
      {"a\u2029b", {{{0, 1}, {1, 4}}, {{4, 5}, {5, 5}}}, 2},
      {"a\u0085b", {{{0, 1}, {1, 3}}, {{3, 4}, {4, 4}}}, 2},
      {"a\x1e" "b", {{{0, 1}, {1, 2}}, {{2, 3}, {3, 3}}}, 2},
      {"a\u2028b", {}, 2},
      {"a\n", {{{0, 1}, {1, 2}}, {{2, 2}, {2, 2}}}, 2},
      {"\n\n", {{{0, 0}, {0, 1}}, {{1, 1}, {1, 2}}, {{2, 2}, {2, 2}}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const LineRunLayout layout = text->layout_document(document_of(c.text));
    EXPECT_EQ(layout.laid_out->len(), c.text.size());
    EXPECT_EQ(layout.laid_out->line_count(), c.lines);
    EXPECT_EQ(layout.lines.size(), c.lines);
    const auto* document = as_document(layout);
    if (c.paragraphs.empty()) {
      EXPECT_EQ(document, nullptr);
      EXPECT_NE(dynamic_cast<const SourceMappedLayout*>(layout.laid_out.get()), nullptr);
      continue;
    }
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(document->paragraphs().size(), c.paragraphs.size());
    float block = 0.0f;
    std::uint64_t first_line = 0;
    for (std::size_t i = 0; i < c.paragraphs.size(); ++i) {
      const ParagraphLayout& paragraph = document->paragraphs()[i];
      EXPECT_EQ(paragraph.source.content, c.paragraphs[i].content) << i;
      EXPECT_EQ(paragraph.source.separator, c.paragraphs[i].separator) << i;
      EXPECT_EQ(paragraph.first_line, first_line);
      EXPECT_FLOAT_EQ(paragraph.block_offset, block);
      first_line += paragraph.native->line_count();
      block += paragraph.native->layout_size().height;
    }
    // The visual lines tile the source text in document offsets.
    EXPECT_EQ(layout.lines.front().start, 0u);
    EXPECT_EQ(layout.lines.back().end, c.text.size());
  }
}

TEST(LayoutDocument, SeparatorBoxFollowsTheParagraphDirection) {
  auto text = fonts();
  const LineRunLayout ltr = text->layout_document(document_of("abc\nd"));
  const ParagraphLayout& left = as_document(ltr)->paragraphs()[0];
  const auto* left_native = dynamic_cast<const SourceMappedLayout*>(left.native.get());
  ASSERT_NE(left_native, nullptr);
  EXPECT_GT(left.newline.second, left.newline.first);
  EXPECT_NEAR(left.newline.first, left_native->layout_size().width, 0.01f);

  const LineRunLayout rtl = text->layout_document(document_of("\u05e9\u05dc\u05d5\u05dd\nx"));
  const ParagraphLayout& right = as_document(rtl)->paragraphs()[0];
  // The box ends where the right-to-left line starts, to its left.
  const float width = right.newline.second - right.newline.first;
  EXPECT_GT(width, 0.0f);
  EXPECT_FLOAT_EQ(width, (rtl.ascent + rtl.descent) * 0.25f);
  EXPECT_TRUE(rtl.lines.front().rtl);
  const auto* mapped = dynamic_cast<const SourceMappedLayout*>(right.native.get());
  ASSERT_NE(mapped, nullptr);
  const auto* engine = dynamic_cast<const EngineLayout*>(mapped->inner().get());
  ASSERT_NE(engine, nullptr);
  EXPECT_FLOAT_EQ(right.newline.second, engine->inline_lines().back().origin.x);
}

TEST(LayoutDocument, ColourChangesComeFromTheParagraphCache) {
  auto text = fonts();
  ValidatedDocument document = document_of("colour only");
  document.runs = {run(6, {0, 1, 0.5f, 1}), run(5, {120, 1, 0.5f, 1})};
  const LineRunLayout first = text->layout_document(document);
  const auto work = text->layout_work();

  document.runs[1].paint.color = {240, 1, 0.5f, 1};
  document.runs[1].paint.underline = style::UnderlineStyle{2.0f, std::nullopt, true};
  const LineRunLayout second = text->layout_document(document);
  EXPECT_EQ(text->layout_work().shapings, work.shapings);
  EXPECT_EQ(text->layout_work().line_breaks, work.line_breaks);
  ASSERT_EQ(second.runs.size(), first.runs.size());
  bool saw_second_run = false;
  for (const GlyphRunFragment& fragment : second.runs) {
    if (fragment.source_run != 1) continue;
    saw_second_run = true;
    EXPECT_EQ(fragment.paint.color.h, 240.0f);
    ASSERT_TRUE(fragment.paint.underline.has_value());
    EXPECT_TRUE(fragment.paint.underline->wavy);
  }
  EXPECT_TRUE(saw_second_run);
  // The first result keeps its own colours.
  for (const GlyphRunFragment& fragment : first.runs) {
    if (fragment.source_run == 1) {
      EXPECT_EQ(fragment.paint.color.h, 120.0f);
    }
  }
  // Same glyphs, shared from the cache.
  EXPECT_EQ(second.runs.front().glyphs, first.runs.front().glyphs);
}

TEST(LayoutDocument, ANewWrapWidthBreaksLinesAgainWithoutShaping) {
  auto text = fonts();
  const LineRunLayout wide = text->layout_document(document_of("several words to wrap here", 1000.0f));
  const auto work = text->layout_work();
  const LineRunLayout narrow = text->layout_document(document_of("several words to wrap here", 60.0f));
  EXPECT_EQ(text->layout_work().shapings, work.shapings);
  EXPECT_EQ(text->layout_work().line_breaks, work.line_breaks + 1);
  EXPECT_EQ(wide.lines.size(), 1u);
  EXPECT_GT(narrow.lines.size(), 2u);
}

TEST(LayoutDocument, CachesForgetTheOldestOf512) {
  auto text = fonts();
  auto distinct = [](int i) { return "row " + std::to_string(i); };
  // "first" is laid out at two widths: two paragraph entries, one shaping.
  text->layout_document(document_of("first", 100.0f));
  text->layout_document(document_of("first", 200.0f));
  for (int i = 0; i < 511; ++i) text->layout_document(document_of(distinct(i)));
  EXPECT_EQ(text->paragraph_cache_size(), 512u);
  EXPECT_EQ(text->shaping_cache_size(), 512u);

  // The 513th paragraph pushed "first" at 100 out of the paragraph cache;
  // its shaping (one of 512) is still there.
  auto work = text->layout_work();
  text->layout_document(document_of("first", 200.0f));
  EXPECT_EQ(text->layout_work().line_breaks, work.line_breaks) << "the second width is still cached";
  text->layout_document(document_of("first", 100.0f));
  EXPECT_EQ(text->layout_work().line_breaks, work.line_breaks + 1);
  EXPECT_EQ(text->layout_work().shapings, work.shapings);

  // Enough new shapings push "first" out of the shaping cache as well.
  for (int i = 511; i < 1100; ++i) text->layout_document(document_of(distinct(i)));
  work = text->layout_work();
  text->layout_document(document_of("first", 200.0f));
  EXPECT_EQ(text->layout_work().shapings, work.shapings + 1);
}

TEST(LayoutDocument, RegisteringFontsEmptiesBothCaches) {
  auto text = fonts();
  text->layout_document(document_of("one\ntwo"));
  EXPECT_EQ(text->paragraph_cache_size(), 2u);
  EXPECT_EQ(text->shaping_cache_size(), 2u);
  ASSERT_TRUE(text->register_fonts({testing::font_file(kDejaVu / "DejaVuSerif.ttf")}));
  EXPECT_EQ(text->paragraph_cache_size(), 0u);
  EXPECT_EQ(text->shaping_cache_size(), 0u);
  const auto work = text->layout_work();
  text->layout_document(document_of("one\ntwo"));
  EXPECT_EQ(text->layout_work().shapings, work.shapings + 2);
}

TEST(LayoutDocumentDeathTest, AnInlineBoxInsideACharacterStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto text = fonts();
  ValidatedInlineDocument document{document_of("a\u00e9b"), {{7, 2, 10.0f, 10.0f}}, {}, {}, {}};
  EXPECT_DEATH((void)text->layout_inline_document(document),
               "engine failed to lay out a validated inline document: inline box index does not align with the "
               "input text");
}

TEST(LayoutDocument, InlineBoxesAreCarriedToTheirParagraph) {
  auto text = fonts();
  // One box in the first paragraph, one at the very end of the text.
  ValidatedInlineDocument document{document_of("ab\ncd"), {{1, 1, 10.0f, 12.0f}, {2, 5, 8.0f, 8.0f}}, {}, {}, {}};
  const PositionedTextLayout layout = text->layout_inline_document(document);
  ASSERT_EQ(layout.inline_boxes.size(), 2u);
  EXPECT_EQ(layout.inline_boxes[0].id, 1u);
  EXPECT_EQ(layout.inline_boxes[1].id, 2u);
  EXPECT_GT(layout.inline_boxes[1].origin.y, layout.inline_boxes[0].origin.y);
  EXPECT_EQ(layout.lines.size(), 2u);
}

TEST(LayoutDocument, MisalignedDirectionSpansAreSkipped) {
  auto text = fonts();
  const ValidatedInlineDocument plain{document_of("a\u00e9b c"), {}, {}, {}, {}};
  const auto expected = text->layout_inline_document(plain);
  for (const DirectionSpan& span : {DirectionSpan{2, 4, TextDirection::RightToLeft, 2},
                                    DirectionSpan{4, 2, TextDirection::RightToLeft, 2},
                                    DirectionSpan{3, 40, TextDirection::RightToLeft, 2}}) {
    ValidatedInlineDocument document = plain;
    document.direction_spans = {span};
    const auto layout = text->layout_inline_document(document);
    EXPECT_EQ(layout.runs->laid_out->len(), expected.runs->laid_out->len());
    EXPECT_EQ(layout.size, expected.size);
  }
}

TEST(LayoutDocument, InlineAnchorByAlignmentAndDirection) {
  auto text = fonts();
  struct Case {
    std::uint8_t alignment;
    bool rtl;
    // The anchor as 0, the first line's right end, or its middle.
    char expected;
  };
  const std::vector<Case> cases = {{0, false, '0'}, {0, true, 'R'}, {1, false, 'R'}, {1, true, '0'},
                                   {3, false, 'M'}, {3, true, 'M'}, {4, false, 'R'}, {4, true, 'R'},
                                   {2, false, '0'}, {2, true, '0'}, {5, false, '0'}, {5, true, '0'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.alignment) + (c.rtl ? " rtl" : " ltr"));
    ValidatedInlineDocument document{document_of(c.rtl ? "\u05e9\u05dc\u05d5\u05dd" : "hello"), {}, {}, {}, {}};
    document.document.alignment = c.alignment;
    document.document.wrap.width = 200.0f;
    const PositionedTextLayout layout = text->layout_inline_document(document);
    const InlineVisualLine& line = layout.lines.front();
    const float right = line.origin.x + line.size.width;
    const float expected = c.expected == '0' ? 0.0f : c.expected == 'R' ? right : line.origin.x + line.size.width * 0.5f;
    EXPECT_FLOAT_EQ(layout.x_offset, expected);
    EXPECT_EQ(layout.runs->lines.front().rtl, c.rtl);
  }
}

TEST(LayoutDocument, LinesMapBackToSourceOffsets) {
  auto text = fonts();
  // An explicit direction inserts marks before the text: the lines still
  // speak of the source's bytes.
  ValidatedDocument document = document_of("one two three four", 50.0f);
  document.direction = TextDirection::RightToLeft;
  document.bidi_mode = 2;
  const LineRunLayout layout = text->layout_document(document);
  ASSERT_GT(layout.lines.size(), 1u);
  std::uint64_t expected_start = 0;
  for (const VisualLineSpan& line : layout.lines) {
    EXPECT_EQ(line.start, expected_start);
    EXPECT_GT(line.end, line.start);
    expected_start = line.end;
    EXPECT_LE(line.first_run, line.last_run);
  }
  EXPECT_EQ(expected_start, document.text.size());
}

TEST(LayoutDocument, OneFaceIsOneFontIdAcrossDocuments) {
  auto text = fonts();
  const LineRunLayout a = text->layout_document(document_of("alpha"));
  const LineRunLayout b = text->layout_document(document_of("beta\ngamma"));
  ASSERT_FALSE(a.runs.empty());
  for (const GlyphRunFragment& fragment : b.runs) EXPECT_EQ(fragment.font, a.runs.front().font);
  const auto resolved = text->resolve_font(testing::family("DejaVu Sans"));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, a.runs.front().font);
}

TEST(LayoutDocument, ThreadsAgreeWithSerialLayout) {
  auto serial_fonts = fonts();
  auto shared_fonts = fonts();
  std::vector<ValidatedDocument> documents;
  for (int i = 0; i < 24; ++i) {
    documents.push_back(document_of("shared line\nrow " + std::to_string(i % 6) + " \u05e9\u05dc\u05d5\u05dd", 80.0f));
  }
  auto summary = [](const LineRunLayout& layout) {
    std::vector<float> values;
    for (const GlyphRunFragment& run : layout.runs) {
      values.push_back(run.x_start);
      values.push_back(run.x_end);
      for (const PositionedGlyph& glyph : *run.glyphs) values.push_back(static_cast<float>(glyph.glyph.value) + glyph.x);
    }
    for (const VisualLineSpan& line : layout.lines) values.push_back(line.width + static_cast<float>(line.start));
    return values;
  };
  std::vector<std::vector<float>> expected;
  for (const auto& document : documents) expected.push_back(summary(serial_fonts->layout_document(document)));

  std::vector<std::vector<std::vector<float>>> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    got[t].resize(documents.size());
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < documents.size(); ++k) {
        const std::size_t i = (k + static_cast<std::size_t>(t) * 3) % documents.size();
        got[t][i] = summary(shared_fonts->layout_document(documents[i]));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(got[t], expected) << "thread " << t;
}

}  // namespace
}  // namespace zeph::text
