// A styled box paints its layers in one fixed order, skips the invisible
// ones, resolves lengths and colours before they reach the paint
// operations, and paints once per fragment when the element has fragments.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "zeph/scene/scene.hpp"
#include "zeph/style/style.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph/window/paint.hpp"

namespace zeph::style {
namespace {

using scene::Background;
using scene::Bounds;
using scene::Hsla;
using window::Window;

const Hsla kRed{0, 1, 0.5f, 1};
const Hsla kBlue{240, 1, 0.5f, 1};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

scene::Corners corners(float v) { return {v, v, v, v}; }

// The scene's insertions in order, each named by its kind; the strips of
// one border-only quad (same geometry, one after the other) count once.
std::vector<std::string> operations(const scene::Scene& scene) {
  std::vector<std::string> names;
  const scene::Quad* previous_quad = nullptr;
  for (const scene::PaintOperation& op : scene.paint_operations()) {
    const auto* primitive = std::get_if<scene::Primitive>(&op);
    if (!primitive) continue;
    std::visit(
        [&](const auto& p) {
          using P = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<P, scene::Shadow>) names.push_back(p.inset ? "inset shadow" : "outer shadow");
          else if constexpr (std::is_same_v<P, scene::Quad>) {
            const bool strip_of_previous = previous_quad && names.back() == "quad" &&
                                           previous_quad->bounds == p.bounds &&
                                           previous_quad->border_widths == p.border_widths &&
                                           previous_quad->background == p.background;
            if (!strip_of_previous) names.push_back("quad");
            previous_quad = &p;
            return;
          }
          else if constexpr (std::is_same_v<P, scene::BackdropFilter>) names.push_back("backdrop");
          else if constexpr (std::is_same_v<P, scene::FilterBoundary>) names.push_back(p.begin ? "open" : "close");
          else if constexpr (std::is_same_v<P, scene::Underline>) names.push_back("content");
          else names.push_back("other");
        },
        *primitive);
  }
  return names;
}

struct StyledBoxPaintTest : ::testing::Test {
  Window window;
  int content_runs = 0;
  StyledBoxPaintTest() { window.viewport_size = {500, 500}; }
  const scene::Scene& scene() { return window.next_frame().scene; }
  // The content draws one underline so that its place in the order shows.
  void paint(const Style& style, Bounds bounds = {{10, 10}, {100, 50}}) {
    style.paint_fragments(bounds, window, [&](Window& w) {
      ++content_runs;
      w.paint_text_underline({20, 20}, 10, {});
    });
  }
};

Style fully_decorated() {
  Style style;
  style.background = Background::solid_color(kRed);
  style.border_color = Background::solid_color(kBlue);
  style.border_widths = Edges<AbsoluteLength>::all(AbsoluteLength::pixels(1));
  style.box_shadows = {BoxShadow{.color = Background::solid_color(kRed), .blur_radius = 2},
                       BoxShadow{.color = Background::solid_color(kBlue), .spread_radius = 1, .inset = true}};
  style.outline_width = 2;
  style.ring_width = 1;
  style.backdrop_blur = {4};
  style.blur = {3};
  return style;
}

TEST_F(StyledBoxPaintTest, LayersPaintInTheirFixedOrderWithTheBlurLayerAroundTheBody) {
  paint(fully_decorated());
  EXPECT_EQ(operations(scene()),
            (std::vector<std::string>{"outer shadow", "quad", "backdrop", "open", "quad", "inset shadow",
                                      "inset shadow", "content", "quad", "close"}));
  EXPECT_EQ(content_runs, 1);
}

TEST_F(StyledBoxPaintTest, BlurRadiiOfZeroOrLessOpenNoLayerAndAddNoRegion) {
  Style style;
  style.blur = {0, -2, kNaN};
  style.backdrop_blur = {-1};
  paint(style);
  EXPECT_EQ(operations(scene()), (std::vector<std::string>{"content"}));
  window.next_frame().scene.clear();
  style.blur = {0, 2};
  paint(style);
  ASSERT_EQ(scene().filter_boundaries().size(), 2u);
  EXPECT_EQ(scene().filter_boundaries()[0].filters, (scene::FilterList{2}));
}

TEST_F(StyledBoxPaintTest, UndecoratedStylePaintsOnlyItsContent) {
  paint(Style{});
  EXPECT_EQ(operations(scene()), (std::vector<std::string>{"content"}));
}

TEST_F(StyledBoxPaintTest, InvisiblePaintsAreSkipped) {
  struct Case {
    const char* name;
    void (*setup)(Style&);
    std::size_t quads;
  };
  const Case cases[] = {
      {"background alpha 0", [](Style& s) { s.background = Background::solid_color({0, 0, 0, 0}); }, 0},
      {"background alpha NaN", [](Style& s) { s.background = Background::solid_color({0, 0, 0, kNaN}); }, 1},
      {"gradient with one opaque stop",
       [](Style& s) {
         Background gradient;
         gradient.tag = scene::BackgroundTag::LinearGradient;
         gradient.colors[1].color = kRed;
         s.background = gradient;
       },
       1},
      {"border widths all 0",
       [](Style& s) { s.border_color = Background::solid_color(kBlue); }, 0},
      {"border colour absent",
       [](Style& s) { s.border_widths = Edges<AbsoluteLength>::all(AbsoluteLength::pixels(2)); }, 0},
      {"border width NaN counts as set",
       [](Style& s) {
         s.border_color = Background::solid_color(kBlue);
         s.border_widths.left = AbsoluteLength::pixels(kNaN);
       },
       1},
      {"outline 0", [](Style& s) { s.outline_width = 0; }, 0},
      {"outline negative", [](Style& s) { s.outline_width = -2; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.next_frame().scene.clear();
    Style style;
    c.setup(style);
    paint(style);
    EXPECT_EQ(scene().quads().size(), c.quads);
  }
}

TEST_F(StyledBoxPaintTest, RadiiResolveRemsAndStopAtHalfTheShorterSide) {
  struct Case {
    AbsoluteLength radius;
    float rem;
    Bounds bounds;
    float painted;
  };
  const Case cases[] = {
      {AbsoluteLength::pixels(50), 16, {{0, 0}, {40, 20}}, 10},
      {AbsoluteLength::rems(2), 16, {{0, 0}, {100, 100}}, 32},
      {AbsoluteLength::rems(2), 10, {{0, 0}, {100, 100}}, 20},
      {AbsoluteLength::pixels(4), 16, {{0, 0}, {100, 100}}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.painted);
    window.next_frame().scene.clear();
    window.rem_size = c.rem;
    Style style;
    style.background = Background::solid_color(kRed);
    style.corner_radii = {c.radius, c.radius, c.radius, c.radius};
    paint(style, c.bounds);
    ASSERT_EQ(scene().quads().size(), 1u);
    EXPECT_EQ(scene().quads()[0].corner_radii, corners(c.painted));
  }
}

TEST_F(StyledBoxPaintTest, OutlineSurroundsTheBoxWithGrownRadiiAndTheTextColour) {
  Style style;
  style.outline_width = 2;
  style.corner_radii = {AbsoluteLength::pixels(3), AbsoluteLength::pixels(3), AbsoluteLength::pixels(3),
                        AbsoluteLength::pixels(3)};
  style.text.color = Hsla{-30, 2, 0.5f, 1};
  paint(style);
  ASSERT_EQ(scene().quads().size(), 4u);  // a border-only quad, split into strips
  const scene::Quad& quad = scene().quads()[0];
  EXPECT_EQ(quad.bounds, (Bounds{{8, 8}, {104, 54}}));
  EXPECT_EQ(quad.corner_radii, corners(5));
  EXPECT_EQ(quad.border_widths, scene::Edges::all(2));
  EXPECT_EQ(quad.background, Background{});
  EXPECT_EQ(quad.border_dashed_length, 2.0f);
  EXPECT_EQ(quad.border_dashed_gap, 1.0f);
  EXPECT_FLOAT_EQ(quad.border_color.solid.h, 330.0f / 360.0f);
  EXPECT_EQ(quad.border_color.solid.s, 1.0f);
}

TEST_F(StyledBoxPaintTest, CompanionPaintsAreTheColoursWithAlphaZeroAndOneTurn) {
  Style style;
  style.background = Background::solid_color({1.25f, 0.5f, 0.5f, 0.8f});
  style.border_color = Background::solid_color({0.5f, 0.5f, 0.5f, 0.6f});
  style.border_widths = Edges<AbsoluteLength>::all(AbsoluteLength::rems(0.125f));
  style.border_dash = {-3, 4};
  paint(style);
  ASSERT_EQ(scene().quads().size(), 5u);  // the background, and the border-only border in four strips
  const scene::Quad& background = scene().quads()[0];
  EXPECT_EQ(background.background, *style.background);
  EXPECT_FLOAT_EQ(background.border_color.solid.h, 0.25f);
  EXPECT_EQ(background.border_color.solid.a, 0.0f);
  EXPECT_EQ(background.border_widths, scene::Edges{});
  const scene::Quad& border = scene().quads()[1];
  EXPECT_EQ(border.border_color, *style.border_color);
  EXPECT_EQ(border.background.solid.a, 0.0f);
  EXPECT_EQ(border.background.solid.h, 0.5f);
  EXPECT_EQ(border.border_widths, scene::Edges::all(2));  // 0.125 rem at 16
  EXPECT_EQ(border.border_dashed_length, 0.0f);
  EXPECT_EQ(border.border_dashed_gap, 4.0f);
}

TEST_F(StyledBoxPaintTest, CornerSmoothingIsClampedForEveryQuadAndShadow) {
  for (const auto& [given, passed] : {std::pair<std::optional<float>, float>{3.0f, 1.0f}, {std::nullopt, 0.0f},
                                      {0.25f, 0.25f}}) {
    window.next_frame().scene.clear();
    Style style = fully_decorated();
    style.blur.clear();
    style.backdrop_blur.clear();
    style.corner_smoothing = given;
    paint(style);
    for (const scene::Quad& quad : scene().quads()) EXPECT_EQ(quad.corner_smoothing, passed);
    for (const scene::Shadow& shadow : scene().shadows()) EXPECT_EQ(shadow.corner_smoothing, passed);
  }
}

TEST_F(StyledBoxPaintTest, RingIsOneInsetShadowSpreadByItsWidth) {
  Style style;
  style.ring_width = 3;
  style.ring_color = Background::solid_color(kBlue);
  paint(style);
  ASSERT_EQ(scene().shadows().size(), 1u);
  const scene::Shadow& ring = scene().shadows()[0];
  EXPECT_EQ(ring.inset, 1u);
  EXPECT_EQ(ring.bounds, (Bounds{{13, 13}, {94, 44}}));
  EXPECT_EQ(ring.blur_radius, 0.0f);
  EXPECT_EQ(ring.color, *style.ring_color);
}

TEST_F(StyledBoxPaintTest, ContentPaintsUnderTheStylesTextStyle) {
  Style style;
  style.text.font_weight = 700;
  float seen = 0;
  style.paint_fragments({{0, 0}, {10, 10}}, window, [&](Window& w) { seen = w.current_text_style().font_weight; });
  EXPECT_EQ(seen, 700.0f);
  EXPECT_EQ(window.current_text_style().font_weight, 400.0f);
}

TEST_F(StyledBoxPaintTest, FragmentsPaintTheBoxOncePerFragmentAndTheContentOnce) {
  Style style;
  style.background = Background::solid_color(kRed);
  style.border_color = Background::solid_color(kBlue);
  style.border_widths = Edges<AbsoluteLength>::all(AbsoluteLength::pixels(1));
  style.text.font_weight = 700;
  float weight_seen = 0;
  const auto paint_with = [&](window::FragmentList fragments) {
    window.next_frame().scene.clear();
    content_runs = 0;
    window.draw_context.fragments = std::move(fragments);
    style.paint_fragments({{0, 0}, {300, 40}}, window, [&](Window& w) {
      ++content_runs;
      weight_seen = w.current_text_style().font_weight;
    });
  };

  paint_with(std::make_shared<const std::vector<geometry::Bounds<float>>>(
      std::vector<geometry::Bounds<float>>{{{0, 0}, {100, 20}}, {{0, 20}, {60, 20}}}));
  EXPECT_EQ(operations(scene()), (std::vector<std::string>{"quad", "quad", "quad", "quad"}));
  EXPECT_EQ(scene().quads()[0].bounds, (Bounds{{0, 0}, {100, 20}}));
  EXPECT_EQ(scene().quads()[5].bounds, (Bounds{{0, 20}, {60, 20}}));
  EXPECT_EQ(content_runs, 1);
  EXPECT_EQ(weight_seen, 700.0f);

  paint_with(std::make_shared<const std::vector<geometry::Bounds<float>>>());
  EXPECT_TRUE(scene().quads().empty());
  EXPECT_EQ(content_runs, 1);

  paint_with(nullptr);
  EXPECT_EQ(operations(scene()), (std::vector<std::string>{"quad", "quad"}));
  EXPECT_EQ(content_runs, 1);
}

}  // namespace
}  // namespace zeph::style
