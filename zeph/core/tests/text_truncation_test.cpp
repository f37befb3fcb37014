// Shortening texts with an ellipsis: cuts on grapheme clusters, the three
// modes, the fit tolerance, and the number of shapings a search takes.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/text_fixture.hpp"
#include "zeph/elements/text/truncation.hpp"

namespace zeph::elements::text {
namespace {

using testing::TextFixture;

constexpr float kFontSize = 16.0f;
const SharedString kEllipsis = "\u2026";

TextRun run(std::uint64_t length, float weight = 400.0f) {
  return testing::dejavu_run(length, weight);
}

Runs runs_of(std::vector<TextRun> runs) {
  return std::make_shared<const std::vector<TextRun>>(std::move(runs));
}

struct TruncationTest : TextFixture {
  float width_of(const std::string& text, std::optional<float> wrap = std::nullopt) {
    text_system::ShapeTextParameters parameters;
    parameters.wrap_width = wrap;
    return text_system()->shape_text(text, {run(text.size())}, parameters, kFontSize).natural_width();
  }
  Truncated cut(const std::string& text, float width, TruncationMode mode = TruncationMode::End,
                SharedString ellipsis = kEllipsis, std::optional<std::uint64_t> clamp = std::nullopt,
                std::optional<float> wrap = std::nullopt) {
    const Runs runs = runs_of({run(text.size())});
    const TruncationRequest request{true, width, std::move(ellipsis), mode};
    return truncate({text, runs, clamp, wrap, request, kFontSize, {}}, *text_system());
  }
};

TEST_F(TruncationTest, CutsWhereTheSearchSays) {
  const std::string hello = "Hello, world";
  // A text that fits comes back as it was, its runs not copied.
  const Runs runs = runs_of({run(hello.size())});
  const TruncationRequest wide{true, 1000.0f, kEllipsis, TruncationMode::End};
  const Truncated fitting = truncate({hello, runs, std::nullopt, std::nullopt, wide, kFontSize, {}}, *text_system());
  EXPECT_FALSE(fitting.cut);
  EXPECT_EQ(fitting.runs.get(), runs.get());

  // The cut falls after ", ": the comma and the space go with it.
  const Truncated hello_cut = cut(hello, width_of("Hello, wo"));
  ASSERT_TRUE(hello_cut.cut);
  EXPECT_EQ(hello_cut.text, "Hello\u2026");
  ASSERT_EQ(hello_cut.runs->size(), 2u);
  EXPECT_EQ((*hello_cut.runs)[0].length, 5u);
  EXPECT_EQ((*hello_cut.runs)[1].length, 3u);

  // Narrower than the ellipsis: the ellipsis alone.
  EXPECT_EQ(cut(hello, 2.0f).text, "\u2026");
  // An empty ellipsis cuts without inserting anything, and has the whole
  // width for the text.
  const Truncated bare = cut(hello, width_of("Hello, wo") + 0.5f, TruncationMode::End, SharedString());
  EXPECT_EQ(bare.text, "Hello, wo");
  // Start and middle keep the end of the text.
  EXPECT_EQ(cut(hello, width_of("\u2026world") + 0.5f, TruncationMode::Start).text, "\u2026world");
  const Truncated middle = cut("abcdefghij", width_of("abcd\u2026j") + 0.5f, TruncationMode::Middle);
  EXPECT_EQ(middle.text, "abcd\u2026j");
}

TEST_F(TruncationTest, FitsWithinTheToleranceAndCountsAClampOfZeroAsOne) {
  const std::string text = "Hello, world";
  const float natural = width_of(text);
  EXPECT_FALSE(cut(text, natural - 0.005f).cut);
  EXPECT_TRUE(cut(text, natural - 0.02f).cut);

  // Two lines at this width: a clamp of 0 allows one, so the text is cut to
  // one line.
  const float wrap = width_of("Hello, ") + 2.0f;
  const Truncated clamped = cut(text, wrap, TruncationMode::End, kEllipsis, 0, wrap);
  ASSERT_TRUE(clamped.cut);
  text_system::ShapeTextParameters parameters;
  parameters.wrap_width = wrap;
  EXPECT_EQ(text_system()->shape_text(clamped.text, *clamped.runs, parameters, kFontSize).line_count(), 1u);
  EXPECT_EQ(clamped.text.substr(clamped.text.size() - 3), "\u2026");
}

TEST(TextTruncation, CandidatesKeepTheRightClustersAndSplitRuns) {
  const std::string text = "abcdefghij";
  const std::vector<TextRun> runs{run(4), run(6, 700)};
  const std::vector<std::uint64_t> boundaries = grapheme_boundaries(text);
  struct Case {
    TruncationMode mode;
    std::uint64_t kept;
    std::string expected;
  };
  const Case cases[] = {
      {TruncationMode::Middle, 5, "abcd\u2026j"}, {TruncationMode::Middle, 3, "ab\u2026j"},
      {TruncationMode::Middle, 0, "\u2026"},      {TruncationMode::Start, 2, "\u2026ij"},
      {TruncationMode::End, 6, "abcdef\u2026"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(make_candidate(text, runs, boundaries, c.kept, c.mode, "\u2026").text, c.expected)
        << static_cast<int>(c.mode) << " keeping " << c.kept;
  }
  // Middle keeping 5: "abcd" of the first run, the ellipsis in the first
  // run's style (the byte before the cut), "j" of the second.
  const Candidate middle = make_candidate(text, runs, boundaries, 5, TruncationMode::Middle, "\u2026");
  ASSERT_EQ(middle.runs.size(), 3u);
  EXPECT_EQ(middle.runs[0].length, 4u);
  EXPECT_EQ(middle.runs[1].length, 3u);
  EXPECT_EQ(middle.runs[1].shaping.font.weight, 400.0f);
  EXPECT_EQ(middle.runs[2].length, 1u);
  EXPECT_EQ(middle.runs[2].shaping.font.weight, 700.0f);
  // A range over the cut maps to its kept pieces and the ellipsis.
  const auto parts = map_range(middle, 2, 10);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], (zeph::text::TextRange{2, 4}));
  EXPECT_EQ(parts[1], (zeph::text::TextRange{4, 7}));
  EXPECT_EQ(parts[2], (zeph::text::TextRange{7, 8}));
}

TEST(TextTruncation, AnEmptyTextTakesTheEllipsisStyleFromItsFirstRun) {
  const std::vector<TextRun> runs{run(0, 700)};
  const Candidate candidate = make_candidate("", runs, grapheme_boundaries(""), 0, TruncationMode::End, "\u2026");
  EXPECT_EQ(candidate.text, "\u2026");
  EXPECT_FALSE(candidate.ellipsis_style_byte.has_value());
  ASSERT_EQ(candidate.runs.size(), 1u);
  EXPECT_EQ(candidate.runs[0].shaping.font.weight, 700.0f);
  EXPECT_TRUE(make_candidate("", {}, grapheme_boundaries(""), 0, TruncationMode::End, "\u2026").runs.empty());
}

TEST(TextTruncation, ClustersAreNeverSplit) {
  struct Case {
    std::string text;
    std::vector<std::uint64_t> boundaries;
  };
  const Case cases[] = {
      {"", {0}},
      {"ab", {0, 1, 2}},
      // e + combining acute accent, then x.
      {"e\u0301x", {0, 3, 4}},
      // A family joined by zero-width joiners is one cluster.
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467!", {0, 18, 19}},
      // A flag is one cluster of two regional indicators.
      {"\U0001F1E9\U0001F1EA", {0, 8}},
  };
  for (const Case& c : cases) EXPECT_EQ(grapheme_boundaries(c.text), c.boundaries) << c.text;
}

TEST_F(TruncationTest, ALongLabelTakesFewShapings) {
  std::string label;
  for (int i = 0; i < 500; ++i) label += static_cast<char>('a' + (i * 7) % 26);
  const float width = width_of(label) / 3.0f;
  const int before = counting->documents.load();
  const Truncated result = cut(label, width);
  const int shapings = counting->documents.load() - before;
  ASSERT_TRUE(result.cut);
  EXPECT_LE(shapings, static_cast<int>(std::ceil(std::log2(500.0))) + 3);
  // The answer fits and one more cluster would not.
  EXPECT_LE(width_of(result.text), width + 0.01f);
  const std::string longer = label.substr(0, result.text.size() - 3 + 1) + "\u2026";
  EXPECT_GT(width_of(longer), width + 0.01f);
}

}  // namespace
}  // namespace zeph::elements::text
