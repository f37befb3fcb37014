// Icons placed by a text's characters, the interactive text's press,
// release and hover rules, and the small numeric rules of text layout
// (line-height snapping, fixed leaves).

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/text_fixture.hpp"
#include "zeph/elements/canvas.hpp"
#include "zeph/elements/text/icon_text.hpp"
#include "zeph/elements/text/interactive.hpp"
#include "zeph/layout/fixed_leaf.hpp"

namespace zeph::elements::text {
namespace {

using element::AvailableSpace;
using testing::TextFixture;
using text_system::IndexForPosition;

// A 10 × 10 icon that records where it was prepainted.
element::AnyElement recording_icon(std::shared_ptr<std::optional<geometry::Bounds<float>>> placed) {
  auto icon = canvas::canvas<int>(
      [placed](const element::Bounds& bounds, window::Window&, app::App&) {
        *placed = bounds;
        return 0;
      },
      [](const element::Bounds&, int, window::Window&, app::App&) {});
  icon.style.size.width = style::Length::pixels(10);
  icon.style.size.height = style::Length::pixels(10);
  return icon;
}

using IconTextTest = TextFixture;

TEST_F(IconTextTest, TrailingIconSitsAfterTheTextAboveTheBaseline) {
  cell->update([&](app::App& app) {
    auto window = testing::make_window(app);
    auto placed = std::make_shared<std::optional<geometry::Bounds<float>>>();
    TextElement label = text("Docs");
    const TextLayout layout = label.layout;
    element::AnyElement root = trailing_icon_text(std::move(label), recording_icon(placed), 10.0f);
    root.prepaint_as_root({3, 4}, {AvailableSpace::definite(400), AvailableSpace::definite(100)}, *window, app);
    ASSERT_TRUE(placed->has_value());
    const geometry::Point<float> caret = *layout.position_for_index(4);
    const geometry::Point<float> target =
        trailing_icon_target(caret, layout.line_height(), layout.ascent(), layout.descent(), 10.0f);
    // Whole logical pixels from the element's origin (3, 4).
    EXPECT_EQ((*placed)->origin.x, 3.0f + std::round(target.x - 3.0f));
    EXPECT_EQ((*placed)->origin.y, 4.0f + std::round(target.y - 4.0f));
    EXPECT_EQ((*placed)->origin.x, std::floor((*placed)->origin.x));
  });
}

TEST(IconText, TrailingTargetIsRaisedByThreeQuartersOfTheIcon) {
  // Ascent and descent fill the line: the baseline is 16 below the caret.
  const geometry::Point<float> target = trailing_icon_target({40, 100}, 20.0f, 16.0f, 4.0f, 10.0f);
  EXPECT_FLOAT_EQ(target.x, 42.0f);
  EXPECT_FLOAT_EQ(target.y, 116.0f - 7.5f);
}

TEST_F(IconTextTest, AnAnchorPastTheTextPlacesTheIconAtTheOrigin) {
  cell->update([&](app::App& app) {
    auto window = testing::make_window(app);
    auto placed = std::make_shared<std::optional<geometry::Bounds<float>>>();
    TextElement label = text("Docs");
    TrailingIconText element = trailing_icon_text(std::move(label), recording_icon(placed), 10.0f);
    element.anchor = 99;
    element::AnyElement root = std::move(element);
    root.prepaint_as_root({3, 4}, {AvailableSpace::definite(400), AvailableSpace::definite(100)}, *window, app);
    ASSERT_TRUE(placed->has_value());
    EXPECT_EQ((*placed)->origin, (geometry::Point<float>{3, 4}));
  });
}

TEST_F(IconTextTest, InlineIconIsCentredInItsGap) {
  cell->update([&](app::App& app) {
    auto window = testing::make_window(app);
    auto placed = std::make_shared<std::optional<geometry::Bounds<float>>>();
    TextElement paragraph = text("Open the      menu");
    const TextLayout layout = paragraph.layout;
    InlineIconText element{recording_icon(placed), element::AnyElement(std::move(paragraph)), layout, 9, 24.0f, 10.0f};
    element::AnyElement root = std::move(element);
    root.prepaint_as_root({0, 0}, {AvailableSpace::definite(400), AvailableSpace::definite(100)}, *window, app);
    ASSERT_TRUE(placed->has_value());
    const geometry::Point<float> caret = *layout.position_for_index(9);
    EXPECT_EQ((*placed)->origin.x, std::round(caret.x + 7.0f));
    EXPECT_EQ((*placed)->origin.y, std::round(caret.y + (layout.line_height() - 10.0f) * 0.5f));
  });
}

TEST(InteractiveText, ClicksNeedAPressAndAReleaseOnCharacters) {
  InteractiveTextState state;
  const IndexForPosition miss{false, 3};
  // Press and release on different characters: both indices.
  EXPECT_TRUE(press_text(state, {true, 2}));
  EXPECT_EQ(release_text(state, true, {true, 5}), (ClickEvent{2, 5}));
  // A press on no character is not remembered.
  EXPECT_FALSE(press_text(state, miss));
  EXPECT_EQ(release_text(state, true, {true, 5}), std::nullopt);
  // A release over the element on no character ends the press silently.
  EXPECT_TRUE(press_text(state, {true, 1}));
  EXPECT_EQ(release_text(state, true, miss), std::nullopt);
  EXPECT_FALSE(state.mouse_down_index->borrow()->has_value());
  // Press on a link, release outside; then a press outside (no press here)
  // released on the link is no click.
  EXPECT_TRUE(press_text(state, {true, 1}));
  EXPECT_EQ(release_text(state, false, {false, 0}), std::nullopt);
  EXPECT_EQ(release_text(state, true, {true, 1}), std::nullopt);
}

TEST(InteractiveText, HoverReportsOnlyChanges) {
  InteractiveTextState state;
  EXPECT_EQ(hover_text(state, {true, 4}), std::optional<std::optional<std::uint64_t>>(4));
  // Within the same character: nothing.
  EXPECT_EQ(hover_text(state, {true, 4}), std::nullopt);
  // To no character: reported once.
  EXPECT_EQ(hover_text(state, {false, 9}), std::optional<std::optional<std::uint64_t>>(std::in_place));
  EXPECT_EQ(hover_text(state, {false, 2}), std::nullopt);
}

TEST(InteractiveText, PointingHandOnlyOverClickableCharacters) {
  const std::vector<zeph::text::TextRange> ranges{{2, 5}, {8, 10}};
  struct Case {
    IndexForPosition at;
    bool hand;
  };
  const Case cases[] = {{{true, 2}, true},  {{true, 4}, true}, {{true, 5}, false},
                        {{true, 7}, false}, {{true, 9}, true}, {{false, 3}, false}};
  for (const Case& c : cases) EXPECT_EQ(over_clickable(ranges, c.at), c.hand) << c.at.index << " " << c.at.hit;
}

TEST(TextNumbers, LineHeightsSnapToDevicePixelsWithHalvesTowardZero) {
  struct Case {
    float pixels;
    float scale;
    float expected;
  };
  const Case cases[] = {{25.5f, 1, 25}, {25.6f, 1, 26}, {12.3f, 2, 12.5f}, {1.5f * 17, 1, 25}};
  for (const Case& c : cases) {
    style::TextStyle style;
    style.line_height = style::DefiniteLength::pixels(c.pixels);
    EXPECT_EQ(snapped_line_height(style, 16, 16, c.scale), c.expected) << c.pixels << " at " << c.scale;
  }
  style::TextStyle factor;
  factor.line_height = style::DefiniteLength::of(1.5f);
  EXPECT_EQ(snapped_line_height(factor, 17, 16, 1), 25.0f);
}

TEST(TextNumbers, FixedLeavesTakeTheOfferedWidth) {
  using engine = layout::engine::AvailableSpace;
  const auto definite = geometry::Size<engine>{engine::definite(300), engine::definite(30)};
  const auto min_content = geometry::Size<engine>{engine::min_content(), engine::min_content()};
  EXPECT_EQ(layout::measure_fixed_leaf(100, 40, {}, definite), (geometry::Size<float>{300, 30}));
  EXPECT_EQ(layout::measure_fixed_leaf(100, 40, {}, min_content), (geometry::Size<float>{100, 40}));
  EXPECT_EQ(layout::measure_fixed_leaf(100, 40, {50.0f, std::nullopt}, min_content).width, 50.0f);
}

}  // namespace
}  // namespace zeph::elements::text
