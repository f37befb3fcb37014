// The window's services to drawing elements: layout node requests at the
// current rem size, the draw-stack scopes, node geometry in window
// coordinates, anchored placement, and text style equality.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/panic.hpp"
#include "support/death.hpp"
#include "support/fake_elements.hpp"
#include "test_platform.hpp"
#include "zeph/app.hpp"
#include "zeph/element.hpp"
#include "zeph/layout/layout_engine.hpp"
#include "zeph/style/text_style.hpp"

namespace zeph::window {
namespace {

using element::AnyElement;
using element::AvailableSpace;
using geometry::Bounds;
using geometry::Point;
using Points = std::vector<Point<float>>;

struct WindowServicesTest : ::testing::Test {
  std::shared_ptr<zeph::testing::TestPlatform> platform = std::make_shared<zeph::testing::TestPlatform>();
  std::shared_ptr<app::AppCell> cell = app::App::create(platform);
  Window window;
  WindowServicesTest() { window.layout_engine = std::make_unique<layout::LayoutEngine>(); }

  // A laid-out node of the given size whose bounds sit at `at`.
  layout::LayoutId placed_node(app::App& app, Bounds<float> at) {
    const auto node = window.request_layout_node(zeph::testing::fixed_size(at.size.width, at.size.height), {}, app);
    window.compute_layout(node, {AvailableSpace::definite(1000), AvailableSpace::definite(1000)}, app);
    window.layout_engine->place(node, at, window.scale_factor, std::nullopt);
    return node;
  }
};

TEST_F(WindowServicesTest, LayoutRequestsUseTheInnermostRemSize) {
  cell->update([&](app::App& app) {
    style::Style two_rems;
    two_rems.size.width = style::Length::rems(2);
    two_rems.size.height = style::Length::pixels(1);
    auto width_of = [&] {
      const auto node = window.request_layout_node(two_rems, {}, app);
      window.compute_layout(node, {AvailableSpace::max_content(), AvailableSpace::max_content()}, app);
      return window.layout_engine->layout_bounds(node, 1).size.width;
    };
    window.rem_size = 16;
    EXPECT_EQ(width_of(), 32);
    window.with_rem_size(10, [&](Window& w) {
      w.with_rem_size(20, [&](Window&) { EXPECT_EQ(width_of(), 40); });
      EXPECT_EQ(width_of(), 20);
    });
    window.with_rem_size(std::nullopt, [&](Window& w) { EXPECT_TRUE(w.draw_context.rem_size_stack.empty()); });
    EXPECT_EQ(width_of(), 32);
  });
}

TEST_F(WindowServicesTest, TextStylesNestAndPopInReverseOrder) {
  style::TextStyleRefinement bold;
  bold.font_weight = 700;
  style::TextStyleRefinement mono;
  mono.font_family = "Mono";
  mono.font_weight = 300;
  window.with_pushed_text_style(std::nullopt, [](Window& w) { EXPECT_TRUE(w.draw_context.text_style_stack.empty()); });
  window.with_pushed_text_style(bold, [&](Window& w) {
    EXPECT_EQ(w.current_text_style().font_weight, 700);
    w.with_pushed_text_style(mono, [](Window& inner) {
      EXPECT_EQ(inner.current_text_style().font_weight, 300) << "the inner refinement wins";
      EXPECT_EQ(inner.current_text_style().font_family, "Mono");
    });
    EXPECT_EQ(w.draw_context.text_style_stack.size(), 1u);
    EXPECT_EQ(w.current_text_style().font_family, ".SystemUIFont");
  });
  EXPECT_TRUE(window.draw_context.text_style_stack.empty());
  EXPECT_EQ(window.current_text_style(), style::TextStyle{});
}

TEST_F(WindowServicesTest, AShiftedElementOffsetIsPushedOnlyWhenItIsNotZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Points before;
    Point<float> shift;
    std::optional<Point<float>> pushed;
  };
  const Case cases[] = {
      {"zero", {}, {0, 0}, std::nullopt},
      {"negative zero", {}, {-0.0f, 0}, std::nullopt},
      {"onto an empty stack", {}, {0, -120}, Point<float>{0, -120}},
      {"onto an offset", {{10, 20}}, {0, -120}, Point<float>{10, -100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.draw_context.element_offset_stack = c.before;
    std::optional<Point<float>> seen;
    std::size_t depth = 0;
    window.with_shifted_element_offset(c.shift, [&](Window& w) {
      depth = w.draw_context.element_offset_stack.size();
      if (depth > c.before.size()) seen = w.draw_context.element_offset_stack.back();
    });
    EXPECT_EQ(seen, c.pushed);
    EXPECT_EQ(depth, c.before.size() + (c.pushed ? 1 : 0));
    EXPECT_EQ(window.draw_context.element_offset_stack, c.before);
  }
  // A NaN component is not zero: an offset is pushed.
  window.draw_context.element_offset_stack.clear();
  window.with_shifted_element_offset({nan, 0}, [](Window& w) { EXPECT_EQ(w.draw_context.element_offset_stack.size(), 1u); });
  // A closure that panics still leaves the stack as it was.
  EXPECT_THROW(window.with_shifted_element_offset({1, 1}, [](Window&) { foundation::panic("render failed"); }),
               foundation::PanicError);
  EXPECT_TRUE(window.draw_context.element_offset_stack.empty());
}

TEST_F(WindowServicesTest, NodeGeometryIsInWindowCoordinates) {
  cell->update([&](app::App& app) {
    const auto a = placed_node(app, {{10, 10}, {20, 20}});
    const auto b = placed_node(app, {{50, 5}, {10, 10}});
    window.draw_context.element_offset_stack.push_back({100.4f, 0});
    std::vector<Bounds<float>> collected;
    window.collect_layout_bounds(std::vector{a, b}, collected);
    EXPECT_EQ(collected, (std::vector<Bounds<float>>{{{110, 10}, {20, 20}}, {{150, 5}, {10, 10}}}));
    const Bounds<float> start{{0, 0}, {1, 1}};
    EXPECT_EQ(window.union_layout_bounds({}, start), start);
    EXPECT_EQ(window.union_layout_bounds(std::vector{a, b}, start), (Bounds<float>{{0, 0}, {160, 30}}));

    // An offset that snaps to zero hands out the engine's own list.
    window.layout_engine->place(a, {{10, 10}, {20, 20}}, 1, std::vector<Bounds<float>>{{{1, 1}, {2, 2}}});
    window.draw_context.element_offset_stack.back() = {0.3f, 0};
    EXPECT_EQ(window.inline_fragments(a), window.layout_engine->fragments().at(a));
    auto engine = std::move(window.layout_engine);
    EXPECT_EQ(window.inline_fragments(a), nullptr) << "without an engine there are none";
  });
}

TEST_F(WindowServicesTest, PlacedBoundsMoveBackByTheSnappedOffset) {
  cell->update([&](app::App& app) {
    const auto node = window.request_layout_node(zeph::testing::fixed_size(5, 5), {}, app);
    window.compute_layout(node, {AvailableSpace::definite(100), AvailableSpace::definite(100)}, app);
    struct Case {
      const char* name;
      Point<float> offset;
      float scale;
      Bounds<float> stored;  // in the engine's table
      Bounds<float> fragment;
    };
    const Bounds<float> placed{{40, 20}, {30, 10}};
    const Bounds<float> fragment{{41, 21}, {8, 8}};
    const std::vector<Case> cases = {
        {"an offset that snaps to zero", {0.3f, 0}, 1, placed, fragment},
        {"a whole offset", {10.6f, -2}, 1, {{29, 22}, {30, 10}}, {{30, 23}, {8, 8}}},
        {"half pixels at scale 2", {0.3f, 0.7f}, 2, {{39.5f, 19.5f}, {30, 10}}, {{40.5f, 20.5f}, {8, 8}}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      window.scale_factor = c.scale;
      window.draw_context.element_offset_stack = {c.offset};
      ASSERT_TRUE(window.set_layout_bounds(node, placed, std::vector{fragment}));
      EXPECT_EQ(window.layout_engine->layout_bounds(node, c.scale), c.stored);
      EXPECT_EQ(*window.layout_engine->fragments().at(node), std::vector{c.fragment});
      EXPECT_EQ(window.layout_bounds(node), placed) << "window coordinates give the placed bounds back";
    }
    window.draw_context.element_offset_stack.clear();
    window.scale_factor = 1;
    // Placing without fragments keeps the node's earlier list.
    ASSERT_TRUE(window.set_layout_bounds(node, placed, std::nullopt));
    EXPECT_EQ(*window.layout_engine->fragments().at(node), std::vector{cases.back().fragment});

    auto engine = std::move(window.layout_engine);
    EXPECT_FALSE(window.set_layout_bounds(node, placed, std::vector{fragment}));
    EXPECT_FALSE(window.set_layout_text(node, std::make_shared<int>(1), nullptr));
    window.layout_engine = std::move(engine);
  });
}

TEST_F(WindowServicesTest, ALayoutTextRunIsKeptAndItsPlainTextGivesTheDirection) {
  cell->update([&](app::App& app) {
    style::Style auto_dir;
    auto_dir.direction = style::Direction::Auto;
    const auto plain = window.request_layout_node(auto_dir, {}, app);
    const auto rich = window.request_layout_node(auto_dir, {}, app);
    const auto root = window.request_layout_node(style::Style{}, std::vector{plain, rich}, app);
    const auto run = std::make_shared<std::string>("run");
    EXPECT_TRUE(window.set_layout_text(plain, run, std::make_shared<const std::string>("123 \u05E9\u05DC\u05D5\u05DD")));
    EXPECT_TRUE(window.set_layout_text(rich, run, nullptr));
    EXPECT_EQ(window.layout_engine->text_runs().at(plain), run);
    EXPECT_EQ(window.layout_engine->text_runs().at(rich), run);
    window.compute_layout(root, {AvailableSpace::definite(100), AvailableSpace::definite(100)}, app);
    EXPECT_EQ(window.layout_engine->node_direction(plain).first, layout::kRightToLeft);
    EXPECT_EQ(window.layout_engine->node_direction(rich).first, layout::kLeftToRight)
        << "a run without plain text leaves the direction to the children";
  });
}

TEST_F(WindowServicesTest, NodeDirectionHoldsForTheClosureAndIsRestoredAfterIt) {
  cell->update([&](app::App& app) {
    style::Style rtl;
    rtl.direction = style::Direction::Rtl;
    const auto node = window.request_layout_node(rtl, {}, app);
    window.compute_layout(node, {AvailableSpace::definite(100), AvailableSpace::definite(100)}, app);
    window.draw_context.layout_direction = layout::kNoDirection;
    window.draw_context.unicode_bidi = 5;
    const int result = window.with_node_direction(node, [](Window& w) {
      EXPECT_EQ(w.draw_context.layout_direction, layout::kRightToLeft);
      EXPECT_EQ(w.draw_context.unicode_bidi, static_cast<std::uint8_t>(style::UnicodeBidi::Isolate));
      return 7;
    });
    EXPECT_EQ(result, 7);
    EXPECT_EQ(window.draw_context.layout_direction, layout::kNoDirection);
    EXPECT_EQ(window.draw_context.unicode_bidi, 5);
    EXPECT_THROW(window.with_node_direction(node, [](Window&) { foundation::panic("from the body"); }),
                 foundation::PanicError);
    EXPECT_EQ(window.draw_context.layout_direction, layout::kNoDirection) << "restored when the body unwinds";
    EXPECT_EQ(window.draw_context.unicode_bidi, 5);
  });
}

TEST_F(WindowServicesTest, NodeDirectionWithoutARecordStopsBeforeTheBody) {
  cell->update([&](app::App& app) {
    const auto node = window.request_layout_node(style::Style{}, {}, app);
    window.layout_engine->forget_record_for_testing(node);
    EXPECT_DEATH(window.with_node_direction(node, [](Window&) { std::fputs("body ran", stderr); }),
                 zeph::testing::exact_message("no entry found for key"));
  });
}

TEST(AnchoredPlacement, FlipsAndClampsInsideTheWindow) {
  const geometry::Size<float> viewport{800, 600};
  const geometry::Size<float> menu{100, 50};
  AnchorFit clamp;
  AnchorFit flip{AnchorFit::Mode::Flip, {}};
  AnchorFit margins{AnchorFit::Mode::ClampWithMargins, {5, 6, 7, 8}};
  struct Case {
    const char* name;
    AnchoredPlacement placement;
    geometry::Size<float> size;
    float inset;
    Point<float> shift;
    AnchorCorner corner;
  };
  // The element sits at (20, 30); a shift is the placed origin minus it.
  const Case cases[] = {
      {"flip to the mirrored corner when it fits",
       {AnchorCorner::TopLeft, flip, AnchorPositionMode::Window, Point<float>{790, 0}}, menu, 0, {670, -30},
       AnchorCorner::TopRight},
      {"clamp at the right edge", {AnchorCorner::TopLeft, clamp, AnchorPositionMode::Window, Point<float>{790, 0}}, menu,
       0, {680, -30}, AnchorCorner::TopLeft},
      {"clamp at the right edge with the inset",
       {AnchorCorner::TopLeft, clamp, AnchorPositionMode::Window, Point<float>{790, 0}}, menu, 10, {670, -30},
       AnchorCorner::TopLeft},
      {"flip vertically from the bottom edge",
       {AnchorCorner::TopLeft, flip, AnchorPositionMode::Window, Point<float>{10, 590}}, menu, 0, {-10, 510},
       AnchorCorner::BottomLeft},
      {"a mirror that does not fit either keeps the corner and is clamped",
       {AnchorCorner::TopLeft, flip, AnchorPositionMode::Window, Point<float>{50, 0}}, {780, 10}, 0, {0, -30},
       AnchorCorner::TopLeft},
      {"wider than the window: the left edge wins",
       {AnchorCorner::TopLeft, margins, AnchorPositionMode::Window, Point<float>{40, 0}}, {900, 10}, 10, {-2, -30},
       AnchorCorner::TopLeft},
      {"margins at the bottom edge", {AnchorCorner::TopLeft, margins, AnchorPositionMode::Window, Point<float>{0, 590}},
       menu, 0, {-20, 513}, AnchorCorner::TopLeft},
      {"centred corners keep their corner",
       {AnchorCorner::TopCenter, flip, AnchorPositionMode::Window, Point<float>{400, 100}}, menu, 0, {330, 70},
       AnchorCorner::TopCenter},
      {"window mode without an anchor: the element's origin",
       {AnchorCorner::TopLeft, clamp, AnchorPositionMode::Window, std::nullopt, Point<float>{3, 4}}, menu, 0, {3, 4},
       AnchorCorner::TopLeft},
      {"local mode without an anchor: origin plus offset",
       {AnchorCorner::TopLeft, clamp, AnchorPositionMode::Local, std::nullopt, Point<float>{3, 4}}, menu, 0, {3, 4},
       AnchorCorner::TopLeft},
      {"half pixels round away from zero",
       {AnchorCorner::TopCenter, clamp, AnchorPositionMode::Local, Point<float>{0, 0}}, {21, 10}, 0, {-11, 0},
       AnchorCorner::TopCenter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AnchoredResult placed = place_anchored_rect(c.placement, {20, 30}, c.size, viewport, c.inset);
    EXPECT_EQ(placed.shift, c.shift);
    EXPECT_EQ(placed.corner, c.corner);
  }
}

TEST_F(WindowServicesTest, AnAnchoredElementPrepaintsItsChildrenAtTheirPlaceAndNothingWithoutThem) {
  cell->update([&](app::App& app) {
    auto journal = std::make_shared<zeph::testing::Journal>();
    window.viewport_size = {800, 600};
    std::vector<AnyElement> children;
    children.push_back(AnyElement::make(zeph::testing::FakeLeaf{"menu", std::nullopt, zeph::testing::fixed_size(100, 50), journal}));
    const auto node = children[0].request_layout(window, app);
    window.compute_layout(node, {AvailableSpace::definite(800), AvailableSpace::definite(600)}, app);
    AnchoredPlacement placement{AnchorCorner::TopLeft, {AnchorFit::Mode::Flip, {}}, AnchorPositionMode::Window,
                                Point<float>{790, 10}};
    window.place_anchored(placement, {0, 0}, {}, {}, app);
    EXPECT_TRUE(journal->views.size() == 1u) << "no children: nothing is prepainted";
    window.place_anchored(placement, {0, 0}, children, std::vector{node}, app);
    const auto* seen = journal->find("menu", element::ElementDrawPhase::Prepainted);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->bounds.origin, (Point<float>{690, 10}));
    EXPECT_TRUE(window.draw_context.element_offset_stack.empty());
  });
}

TEST(TextStyle, EqualityIsExactFieldByField) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto with = [](auto change) {
    style::TextStyle s;
    change(s);
    return s;
  };
  const auto features = std::make_shared<const std::vector<style::FontFeature>>(std::vector<style::FontFeature>{{"liga", 0}});
  struct Case {
    const char* name;
    style::TextStyle a;
    style::TextStyle b;
    bool equal;
  };
  const Case cases[] = {
      {"defaults", {}, {}, true},
      {"NaN weights on both sides", with([&](auto& s) { s.font_weight = nan; }), with([&](auto& s) { s.font_weight = nan; }),
       false},
      {"0.0 against -0.0", with([](auto& s) { s.font_weight = 0.0f; }), with([](auto& s) { s.font_weight = -0.0f; }), true},
      {"a hue a whole turn apart", with([](auto& s) { s.color.h = 0.25f; }), with([](auto& s) { s.color.h = 1.25f; }), true},
      {"a negative hue reduces into the turn", with([](auto& s) { s.color.h = -0.75f; }),
       with([](auto& s) { s.color.h = 0.25f; }), true},
      {"other lightness", with([](auto& s) { s.color.l = 0.5f; }), {}, false},
      {"equal feature lists made apart", with([&](auto& s) { s.font_features = features; }),
       with([](auto& s) {
         s.font_features = std::make_shared<const std::vector<style::FontFeature>>(std::vector<style::FontFeature>{{"liga", 0}});
       }),
       true},
      {"fallbacks present against absent",
       with([](auto& s) { s.font_fallbacks = std::make_shared<const std::vector<SharedString>>(); }), {}, false},
      {"a font size in rems against pixels", with([](auto& s) { s.font_size = style::AbsoluteLength::pixels(1); }), {},
       false},
      {"overflow texts differ", with([](auto& s) { s.text_overflow = style::TextOverflow{1, "…"}; }),
       with([](auto& s) { s.text_overflow = style::TextOverflow{1, "..."}; }), false},
      {"underline colours both absent", with([](auto& s) { s.underline = style::UnderlineStyle{}; }),
       with([](auto& s) { s.underline = style::UnderlineStyle{}; }), true},
      {"a line clamp against none", with([](auto& s) { s.line_clamp = 2; }), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(style::TextStyle::eq(c.a, c.b), c.equal);
    EXPECT_EQ(style::TextStyle::eq(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace zeph::window
