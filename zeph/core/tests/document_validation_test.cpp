// The façade's validation: whatever runs a caller hands in, the document
// that reaches layout covers its text exactly, on character boundaries.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zeph/text_system/document_validation.hpp"

namespace zeph::text_system {
namespace {

text::ValidatedDocument with_runs(std::string text, std::vector<std::uint64_t> lengths) {
  text::ValidatedDocument document;
  document.text = std::move(text);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    text::DocumentRun run;
    run.length = lengths[i];
    run.paint.color.h = static_cast<float>(i);  // tells the runs apart
    document.runs.push_back(run);
  }
  return document;
}

TEST(DocumentValidation, RunsCoverTheTextExactly) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::uint64_t> lengths;
    std::vector<std::uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {"exact", "abcd", {2, 2}, {2, 2}},
      // "ﬁ" uppercased to "FI" is one byte shorter than the runs say.
      {"longer than the text", "FI", {3}, {2}},
      {"the rest goes to the last run", "abcdef", {2, 1}, {2, 4}},
      {"runs past the end are dropped", "ab", {1, 1, 5, 2}, {1, 1}},
      {"a crossing run is cut", "abc", {2, 5, 1}, {2, 1}},
      // "é" is two bytes: a boundary inside it moves past it.
      {"boundary inside a character", "a\u00e9b", {2, 2}, {3, 1}},
      {"boundary inside a four-byte character", "\U0001F600x", {1, 4}, {4, 1}},
      {"empty text keeps one run", "", {3, 2}, {0}},
      {"a huge length does not wrap", "abc", {~std::uint64_t{0}, 1}, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const text::ValidatedDocument document = validate_document(with_runs(c.text, c.lengths));
    std::vector<std::uint64_t> lengths;
    for (const auto& run : document.runs) lengths.push_back(run.length);
    EXPECT_EQ(lengths, c.expected);
    // The runs keep their order and styles.
    for (std::size_t i = 0; i < document.runs.size(); ++i) EXPECT_EQ(document.runs[i].paint.color.h, static_cast<float>(i));
  }
}

TEST(DocumentValidation, ATextWithoutRunsGetsTheDefaultFont) {
  const text::ValidatedDocument document = validate_document(with_runs("hello", {}));
  ASSERT_EQ(document.runs.size(), 1u);
  EXPECT_EQ(document.runs[0].length, 5u);
  EXPECT_EQ(document.runs[0].shaping.font.family, ".SystemUIFont");
}

TEST(DocumentValidation, InlineListsAreSortedAndBoxesAligned) {
  text::ValidatedInlineDocument input;
  input.document = with_runs("a\u00e9bc", {5});
  input.inline_boxes = {{1, 4, 1, 1}, {2, 2, 1, 1}, {3, 99, 1, 1}};
  input.direction_spans = {{3, 4, text::TextDirection::RightToLeft, 2}, {0, 1, text::TextDirection::LeftToRight, 1}};
  input.extra_ranges = {{4, 5, 7}, {0, 2, 8}, {0, 1, 9}};
  const text::ValidatedInlineDocument document = validate_inline_document(input);
  std::vector<std::uint64_t> boxes;
  for (const auto& box : document.inline_boxes) boxes.push_back(box.index);
  EXPECT_EQ(boxes, (std::vector<std::uint64_t>{3, 4, 5}));
  EXPECT_EQ(document.inline_boxes[0].id, 2u);
  EXPECT_EQ(document.direction_spans.front().start, 0u);
  // Sorted by start, equal starts in their given order.
  EXPECT_EQ(document.extra_ranges, (std::vector<text::ExtraRange>{{0, 2, 8}, {0, 1, 9}, {4, 5, 7}}));
}

}  // namespace
}  // namespace zeph::text_system
