// The text element: its measure function and cache, its transforms with
// runs and highlights carried along, its hit tests and its phase misuse.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/death.hpp"
#include "support/paint_fakes.hpp"
#include "support/text_fixture.hpp"
#include "zeph/elements/div/div.hpp"
#include "zeph/elements/text/text.hpp"
#include "zeph/elements/text/truncation.hpp"
#include "zeph/text_system/window_text_system.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph_ce_linux/linux/headless/atlas.hpp"

namespace zeph::elements::text {
namespace {

using layout::AvailableSpace;
using testing::exact_message;
using testing::FakeMeasureHost;
using testing::TextFixture;

constexpr float kFontSize = 16.0f;

TextRun run(std::uint64_t length, float weight = 400.0f) {
  return testing::dejavu_run(length, weight);
}

struct TextElementTest : TextFixture {
  TextMeasure measure_of(std::string text, style::TextStyle style = {}) {
    TextMeasure measure;
    measure.style = std::move(style);
    measure.runs = std::make_shared<const std::vector<TextRun>>(std::vector<TextRun>{run(text.size())});
    measure.text = std::move(text);
    measure.font_size = kFontSize;
    measure.line_height = 20.0f;
    measure.text_system = text_system();
    return measure;
  }
  // Measures with a known width or an available one (none: max-content).
  geometry::Size<float> measure(TextMeasure& m, std::optional<float> known, std::optional<float> available) {
    return cell->update([&](app::App& app) {
      auto window = testing::make_window(app);
      FakeMeasureHost host(*window, app);
      geometry::Size<AvailableSpace> space{
          available ? AvailableSpace::definite(*available) : AvailableSpace::max_content(),
          AvailableSpace::max_content()};
      return m({known, std::nullopt}, space, host);
    });
  }
  float width_of(const std::string& text) {
    return text_system()->shape_text(text, {run(text.size())}, {}, kFontSize).natural_width();
  }
};

style::TextStyle with_overflow(style::TextStyle style) {
  style.text_overflow = style::TextOverflow{0, "\u2026"};
  return style;
}

TEST_F(TextElementTest, MeasuresWrapsTruncatesAndCaches) {
  const std::string sentence = "one two three four five six";
  const float narrow = width_of("one two") + 1.0f;

  // Normal white space wraps at the width.
  TextMeasure wrapping = measure_of(sentence);
  const geometry::Size<float> wrapped = measure(wrapping, std::nullopt, narrow);
  EXPECT_LE(wrapped.width, narrow);
  EXPECT_GT(wrapped.height, 20.0f);

  // NoWrap never wraps, but still truncates at the width.
  style::TextStyle no_wrap;
  no_wrap.white_space = style::WhiteSpace::NoWrap;
  TextMeasure single = measure_of(sentence, no_wrap);
  EXPECT_EQ(measure(single, std::nullopt, narrow).height, 20.0f);
  EXPECT_GT(measure(single, std::nullopt, narrow).width, narrow);
  TextMeasure shortened = measure_of(sentence, with_overflow(no_wrap));
  const geometry::Size<float> cut = measure(shortened, std::nullopt, narrow);
  EXPECT_EQ(cut.height, 20.0f);
  EXPECT_LE(cut.width, narrow + 0.01f);
  const std::string shown = shortened.layout.displayed_text();
  EXPECT_EQ(shown.substr(0, 4), "one ");
  EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026");

  // No width at all: no wrapping and no truncation.
  TextMeasure unbounded = measure_of(sentence, with_overflow({}));
  EXPECT_EQ(measure(unbounded, std::nullopt, std::nullopt).height, 20.0f);
  EXPECT_EQ(unbounded.layout.displayed_text(), sentence);

  // Equal calls shape once; another width shapes again; a known width
  // counts as the width.
  TextMeasure cached = measure_of(sentence);
  const int before = counting->documents.load();
  (void)measure(cached, std::nullopt, 200.0f);
  (void)measure(cached, std::nullopt, 200.0f);
  EXPECT_EQ(counting->documents.load() - before, 1);
  (void)measure(cached, std::nullopt, 201.0f);
  EXPECT_EQ(counting->documents.load() - before, 2);
  (void)measure(cached, 150.0f, std::nullopt);
  EXPECT_EQ(counting->documents.load() - before, 3);

  // A measurement made under a truncation request is never reused, cut or
  // not.
  TextMeasure truncating = measure_of("short", with_overflow({}));
  const int first = counting->documents.load();
  (void)measure(truncating, std::nullopt, 300.0f);
  const int one_call = counting->documents.load() - first;
  (void)measure(truncating, std::nullopt, 300.0f);
  EXPECT_EQ(counting->documents.load() - first, 2 * one_call);
}

TEST_F(TextElementTest, HitTestsAnswerInTheDisplayedText) {
  TextMeasure m = measure_of("one two three four", {});
  (void)measure(m, std::nullopt, width_of("one two") + 1.0f);
  (*m.layout.cell().borrow_mut())->bounds = geometry::Bounds<float>{{10, 100}, {200, 60}};

  const std::uint64_t length = m.layout.len();
  ASSERT_EQ(length, 18u);
  const auto end = m.layout.position_for_index(length);
  ASSERT_TRUE(end.has_value());
  // The end of the last line: on the last line, right of its start.
  const float last_line_top = 100.0f + 20.0f * static_cast<float>(m.layout.size().height / 20.0f - 1);
  EXPECT_EQ(end->y, last_line_top);
  EXPECT_GT(end->x, 10.0f);
  EXPECT_FALSE(m.layout.position_for_index(length + 1).has_value());
  EXPECT_EQ(m.layout.position_for_index(0), (geometry::Point<float>{10, 100}));

  // Above the text: a miss at 0, whatever the x.
  EXPECT_EQ(m.layout.index_for_position({150, 99.5f}), (text_system::IndexForPosition{false, 0}));
  // On the first character: a hit at 0; on the second line's start: its index.
  EXPECT_EQ(m.layout.index_for_position({12, 105}), (text_system::IndexForPosition{true, 0}));
  EXPECT_EQ(m.layout.index_for_position({12, 125}), (text_system::IndexForPosition{true, 8}));
}

TEST(TextTransform, MapsCasesAndOffsets) {
  struct Case {
    std::string text;
    style::TextTransform transform;
    std::string expected;
  };
  const Case cases[] = {
      {"hello wORLD", style::TextTransform::Capitalize, "Hello WORLD"},
      {"2nd", style::TextTransform::Capitalize, "2Nd"},
      {"(abc) d\u00e9f", style::TextTransform::Capitalize, "(Abc) D\u00e9f"},
      {"stra\u00dfe", style::TextTransform::Uppercase, "STRASSE"},
      {"\uFB01", style::TextTransform::Uppercase, "FI"},
      {"\u0149", style::TextTransform::Uppercase, "\u02BCN"},
      {"\u0130", style::TextTransform::Lowercase, "i\u0307"},
      {"MiXed", style::TextTransform::None, "MiXed"},
  };
  for (const Case& c : cases) EXPECT_EQ(transform_text(c.text, c.transform).text, c.expected) << c.text;

  // "aﬁb": the ligature's three bytes become two, so b moves from 4 to 3.
  const TransformedText upper = transform_text("a\uFB01b", style::TextTransform::Uppercase);
  EXPECT_EQ(upper.offsets, (std::vector<std::uint64_t>{0, 1, 3, 3, 3, 4}));
}

// Runs and highlights that change byte lengths under a transform still
// cover the transformed text, their boundaries moved with the characters.
TEST(TextTransform, RunsAndHighlightsFollowTheTransform) {
  struct Case {
    std::string text;  // "x" + the character + "y"
    style::TextTransform transform;
    std::uint64_t character_length;  // of the transformed character
  };
  const Case cases[] = {
      {"x\uFB01y", style::TextTransform::Uppercase, 2},
      {"x\u0149y", style::TextTransform::Uppercase, 3},
      {"x\u0130y", style::TextTransform::Lowercase, 3},
  };
  for (const Case& c : cases) {
    const TransformedText transformed = transform_text(c.text, c.transform);
    const std::uint64_t original_character = c.text.size() - 2;
    // Runs: x, the character, y.
    const Runs runs = std::make_shared<const std::vector<TextRun>>(
        std::vector<TextRun>{run(1), run(original_character, 700), run(1)});
    const Runs mapped = build_runs({}, transformed.text.size(), runs, std::nullopt, &transformed.offsets);
    ASSERT_EQ(mapped->size(), 3u) << c.text;
    EXPECT_EQ((*mapped)[0].length, 1u);
    EXPECT_EQ((*mapped)[1].length, c.character_length) << c.text;
    EXPECT_EQ((*mapped)[1].shaping.font.weight, 700.0f);
    EXPECT_EQ((*mapped)[2].length, 1u);

    // A highlight over the character alone.
    style::TextStyleRefinement bold;
    bold.font_weight = 700.0f;
    const std::vector<Highlight> highlights{{1, 1 + original_character, bold}};
    const Runs highlighted = build_runs({}, transformed.text.size(), std::nullopt, highlights, &transformed.offsets);
    ASSERT_EQ(highlighted->size(), 3u) << c.text;
    EXPECT_EQ((*highlighted)[1].length, c.character_length) << c.text;
    EXPECT_EQ((*highlighted)[1].shaping.font.weight, 700.0f);
    std::uint64_t total = 0;
    for (const TextRun& r : *highlighted) total += r.length;
    EXPECT_EQ(total, transformed.text.size());
  }
  // Without a transform the caller's list itself is used.
  const Runs runs = std::make_shared<const std::vector<TextRun>>(std::vector<TextRun>{run(3)});
  EXPECT_EQ(build_runs({}, 3, runs, std::nullopt, nullptr).get(), runs.get());
}

TEST_F(TextElementTest, PhaseMisuseStops) {
  TextLayout fresh;
  EXPECT_DEATH((void)fresh.len(), exact_message("measurement has not been performed"));
  TextMeasure m = measure_of("hello");
  (void)measure(m, std::nullopt, 100.0f);
  EXPECT_DEATH((void)m.layout.index_for_position({0, 0}), exact_message("prepaint has not been performed"));
  EXPECT_DEATH(cell->update([&](app::App& app) {
    auto window = testing::make_window(app);
    TextElement element = text("hello");
    TextElement::RequestLayoutState state;
    (void)element.prepaint(nullptr, {}, state, *window, app);
  }),
               exact_message("measurement has not been performed on hello"));
}

// Inside a flex column of fixed width, a truncating label is measured, cut and
// placed; its layout answers from the element's bounds.
TEST_F(TextElementTest, TruncatesInsideAFlexDiv) {
  cell->update([&](app::App& app) {
    auto window = testing::make_window(app);
    style::TextStyleRefinement overflow;
    overflow.text_overflow = style::TextOverflow{0, "\u2026"};
    overflow.white_space = style::WhiteSpace::NoWrap;
    style::StyleRefinement row;
    row.text = overflow;
    TextElement label = text("A label much too long for its row");
    const TextLayout layout = label.layout;
    element::AnyElement root =
        element::AnyElement::make(div::div()
                                      .flex_col()
                                      .size(style::Length::pixels(120), style::Length::pixels(40))
                                      .style(row)
                                      .child(std::move(label)));
    root.prepaint_as_root({5, 7}, {AvailableSpace::definite(800), AvailableSpace::definite(600)}, *window, app);
    const std::string shown = layout.displayed_text();
    EXPECT_NE(shown, "A label much too long for its row");
    EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026");
    EXPECT_LE(layout.size().width, 120.01f);
    EXPECT_EQ(layout.bounds().origin, (geometry::Point<float>{5, 7}));
    EXPECT_EQ(layout.position_for_index(0), (geometry::Point<float>{5, 7}));
  });
}

// A label paints its glyphs once: by itself in a flex column, through its
// paragraph in a block div (where its own paint stays silent).
TEST_F(TextElementTest, PaintsItsGlyphsOnceWhereverItIs) {
  auto glyphs_painted = [&](bool in_block) {
    return cell->update([&](app::App& app) {
      auto window = testing::make_window(app);
      window->sprite_atlas = zeph_ce_linux::linux::headless::create_headless_atlas();
      window->text_system = std::make_shared<text_system::WindowTextSystem>(app.text_system());
      window->platform_window = std::make_shared<testing::PaintNativeWindow>();
      div::Div holder = in_block ? div::div() : div::div().flex_col();
      element::AnyElement root = element::AnyElement::make(std::move(holder).child(text("Hello")));
      root.prepaint_as_root({0, 0}, {AvailableSpace::definite(300), AvailableSpace::definite(100)}, *window, app);
      root.paint(*window, app);
      const scene::Scene& scene = window->next_frame().scene;
      return scene.monochrome_sprites().size() + scene.subpixel_sprites().size() + scene.polychrome_sprites().size();
    });
  };
  const std::size_t alone = glyphs_painted(false);
  EXPECT_EQ(alone, 5u);
  EXPECT_EQ(glyphs_painted(true), alone);
}

}  // namespace
}  // namespace zeph::elements::text
