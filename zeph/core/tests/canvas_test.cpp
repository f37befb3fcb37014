// The canvas: its closures run once each with the element's bounds, its
// prepaint sees its node's direction, and its paint draws the style's
// decorations around the closure inside the style's opacity.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/death.hpp"
#include "support/frame_draw_fixture.hpp"
#include "zeph/elements/canvas.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph/window/paint.hpp"

namespace zeph::elements::canvas {
namespace {

using scene::Background;
using scene::Bounds;
using window::Window;

// A canvas whose prepaint answers its bounds' width and whose paint draws one
// opaque quad over its bounds, counting both.
struct Counts {
  int prepaints = 0;
  int paints = 0;
  std::vector<Bounds> painted;
  float handed = 0;
};

Canvas<float> counting_canvas(std::shared_ptr<Counts> counts) {
  return canvas<float>(
      [counts](const Bounds& bounds, Window&, app::App&) {
        ++counts->prepaints;
        return bounds.size.width;
      },
      [counts](const Bounds& bounds, float width, Window& window, app::App&) {
        ++counts->paints;
        counts->handed = width;
        counts->painted.push_back(bounds);
        window::QuadSpec quad;
        quad.bounds = bounds;
        quad.background = Background::solid_color({0, 0, 0, 1});
        window.paint_quad(quad);
      });
}

struct CanvasTest : zeph::testing::FrameDrawFixture {
  std::shared_ptr<Counts> counts = std::make_shared<Counts>();
  // The canvas inside a container padded by 10, so that it sits at (10, 10).
  void show(std::function<void(style::StyleRefinement&)> setup) {
    content = [this, setup](Window&, app::App&) {
      Canvas<float> made = counting_canvas(counts);
      made.style.size = {style::Length::pixels(100), style::Length::pixels(40)};
      if (setup) setup(made.style);
      zeph::testing::FakeContainer root{"root", std::nullopt, {}, journal, {}};
      root.style.padding = style::Edges<style::DefiniteLength>::all(style::DefiniteLength::pixels(10));
      root.children.push_back(std::move(made));
      return element::AnyElement::make(std::move(root));
    };
    draw();
  }
  const scene::Scene& shown() {
    return *with_window([](Window& w, app::App&) { return &w.rendered_frame().scene; }).value();
  }
};

TEST_F(CanvasTest, UndecoratedCanvasPaintsOnlyWhatItsClosurePaints) {
  show(nullptr);
  const scene::Scene& scene = shown();
  EXPECT_EQ(counts->prepaints, 1);
  EXPECT_EQ(counts->paints, 1);
  EXPECT_EQ(counts->handed, 100.0f);
  EXPECT_EQ(counts->painted, (std::vector<Bounds>{{{10, 10}, {100, 40}}}));
  EXPECT_EQ(scene.paint_operations().size(), 1u);
  EXPECT_TRUE(scene.filter_boundaries().empty());
}

TEST_F(CanvasTest, OutlineGrowsTheBoxAndItsClampedRadii) {
  show([](style::StyleRefinement& s) {
    s.outline_width = 2.0f;
    s.outline_color = Background::solid_color({0, 0, 0, 1});
    s.corner_radii = {style::AbsoluteLength::pixels(4), style::AbsoluteLength::pixels(4),
                      style::AbsoluteLength::pixels(4), style::AbsoluteLength::pixels(4)};
  });
  const scene::Scene& scene = shown();
  ASSERT_FALSE(scene.quads().empty());
  // The outline is border-only: its strips all carry the whole quad.
  const scene::Quad& outline = scene.quads().front();
  EXPECT_EQ(outline.bounds, (Bounds{{8, 8}, {104, 44}}));
  EXPECT_EQ(outline.corner_radii, (scene::Corners{6, 6, 6, 6}));
  EXPECT_EQ(outline.border_widths, scene::Edges::all(2));
}

TEST_F(CanvasTest, RadiiClampToHalfTheSmallerSide) {
  show([](style::StyleRefinement& s) {
    s.background = Background::solid_color({0, 1, 0.5f, 1});
    s.corner_radii = {style::AbsoluteLength::pixels(50), style::AbsoluteLength::pixels(50),
                      style::AbsoluteLength::pixels(50), style::AbsoluteLength::pixels(50)};
  });
  EXPECT_EQ(shown().quads().front().corner_radii, (scene::Corners{20, 20, 20, 20}));
}

TEST_F(CanvasTest, LayersOnlyForRealFiltersAndOpacities) {
  struct Case {
    const char* name;
    void (*setup)(style::StyleRefinement&);
    std::size_t markers;
    float opacity;
  };
  const Case cases[] = {
      {"filters of zero or less", [](style::StyleRefinement& s) { s.blur = std::vector<float>{0, -2}; }, 0, 1},
      {"opacity 1.5", [](style::StyleRefinement& s) { s.opacity = 1.5f; }, 0, 1},
      {"opacity -1", [](style::StyleRefinement& s) { s.opacity = -1.0f; }, 2, 0},
      {"opacity 0.5", [](style::StyleRefinement& s) { s.opacity = 0.5f; }, 2, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(c.setup);
    const scene::Scene& scene = shown();
    ASSERT_EQ(scene.filter_boundaries().size(), c.markers);
    if (c.markers) {
      EXPECT_EQ(scene.filter_boundaries()[0].opacity, c.opacity);
      EXPECT_EQ(scene.filter_boundaries()[0].bounds, (Bounds{{0, 0}, {800, 600}}));
    }
  }
}

TEST_F(CanvasTest, HalfOpaqueBackdropPaintsEverythingInOneLayer) {
  show([](style::StyleRefinement& s) {
    s.opacity = 0.5f;
    s.background = Background::solid_color({0, 0, 0, 0.4f});
    s.border_color = Background::solid_color({0, 0, 0, 1});
    s.border_widths.top = style::AbsoluteLength::pixels(1);
    s.box_shadows = std::vector<style::BoxShadow>{style::BoxShadow{.color = Background::solid_color({0, 0, 0, 1})}};
  });
  const scene::Scene& scene = shown();
  const auto& ops = scene.paint_operations();
  ASSERT_GE(ops.size(), 2u);
  const auto* first = std::get_if<scene::Primitive>(&ops.front());
  const auto* last = std::get_if<scene::Primitive>(&ops.back());
  ASSERT_TRUE(first && last);
  ASSERT_TRUE(std::holds_alternative<scene::FilterBoundary>(*first));
  ASSERT_TRUE(std::holds_alternative<scene::FilterBoundary>(*last));
  EXPECT_TRUE(std::get<scene::FilterBoundary>(*first).begin);
  EXPECT_FALSE(std::get<scene::FilterBoundary>(*last).begin);
  EXPECT_EQ(scene.filter_boundaries().size(), 2u);
  EXPECT_EQ(scene.shadows().size(), 1u);
}

TEST_F(CanvasTest, FragmentsGetOneSetOfDecorationsEachAndTheClosureOnceOverTheWholeBounds) {
  with_window([&](Window& window, app::App& app) {
    window.viewport_size = {500, 500};
    for (const std::size_t fragment_count : {std::size_t{3}, std::size_t{0}}) {
      SCOPED_TRACE(fragment_count);
      window.next_frame().scene.clear();
      *counts = {};
      std::vector<geometry::Bounds<float>> rects;
      for (std::size_t i = 0; i < fragment_count; ++i) rects.push_back({{0, 20.0f * i}, {50, 20}});
      window.draw_context.fragments = std::make_shared<const std::vector<geometry::Bounds<float>>>(rects);
      Canvas<float> made = counting_canvas(counts);
      made.style.background = Background::solid_color({0, 1, 0.5f, 0.5f});
      CanvasElement element = std::move(made).into_element();
      CanvasElement::RequestLayoutState state{style::refined(style::Style{}, element.style), {}};
      CanvasElement::PrepaintState prepainted;
      const Bounds whole{{0, 0}, {200, 60}};
      // The node holds no direction record outside a draw: run the closure
      // through the result slot the way prepaint would.
      (*element.prepaint_closure)(whole, window, app);
      element.prepaint_closure.reset();
      element.paint(nullptr, whole, state, prepainted, window, app);
      // One background per fragment, then the closure's own quad.
      EXPECT_EQ(window.next_frame().scene.quads().size(), fragment_count + 1);
      EXPECT_EQ(counts->paints, 1);
      EXPECT_EQ(counts->painted, (std::vector<Bounds>{whole}));
    }
    window.draw_context.fragments = nullptr;
  });
}

TEST_F(CanvasTest, PrepaintSeesItsNodesDirectionAndRestoresTheWindows) {
  std::uint8_t seen = 255;
  std::uint8_t after = 255;
  content = [&](Window&, app::App&) {
    Canvas<int> made = canvas<int>(
        [&](const Bounds&, Window& w, app::App&) {
          seen = w.draw_context.layout_direction;
          return 0;
        },
        [&](const Bounds&, int, Window& w, app::App&) { after = w.draw_context.layout_direction; });
    made.style.direction = style::Direction::Rtl;
    made.style.size = {style::Length::pixels(10), style::Length::pixels(10)};
    zeph::testing::FakeContainer root{"root", std::nullopt, {}, journal, {}};
    root.children.push_back(std::move(made));
    return element::AnyElement::make(std::move(root));
  };
  draw();
  EXPECT_EQ(seen, 1);  // right to left
  const std::uint8_t window_direction =
      with_window([](Window& w, app::App&) { return w.draw_context.layout_direction; }).value();
  EXPECT_EQ(window_direction, 0);
  (void)after;
}

using CanvasDeathTest = CanvasTest;

TEST_F(CanvasDeathTest, PrepaintWithItsClosureTakenStopsTheProgram) {
  EXPECT_DEATH(
      with_window([&](Window& window, app::App& app) {
        CanvasElement element = counting_canvas(counts).into_element();
        CanvasElement::RequestLayoutState state{style::Style{}, {}};
        element.prepaint_closure.reset();
        element.prepaint(nullptr, {}, state, window, app);
      }),
      "called `Option::unwrap\\(\\)` on a `None` value");
}

// The opacity each primitive is drawn at: the product of the layers open
// around it.
std::vector<float> primitive_opacities(const scene::Scene& scene) {
  std::vector<float> open;
  std::vector<float> drawn;
  for (const auto& operation : scene.paint_operations()) {
    const auto* primitive = std::get_if<scene::Primitive>(&operation);
    if (!primitive) continue;
    if (const auto* boundary = std::get_if<scene::FilterBoundary>(primitive)) {
      if (boundary->begin) {
        open.push_back(boundary->opacity);
      } else {
        open.pop_back();
      }
      continue;
    }
    float product = 1.0f;
    for (const float o : open) product *= o;
    drawn.push_back(product);
  }
  return drawn;
}

TEST_F(CanvasTest, OpacityEnclosesTheWholeWindowAndNestedOpacitiesMultiply) {
  struct Case {
    const char* name;
    std::optional<float> canvas;
    std::optional<float> outer;
    std::size_t markers;
    float drawn;
  };
  const Case cases[] = {
      {"no opacity", std::nullopt, std::nullopt, 0, 1.0f},
      {"opacity 0.5", 0.5f, std::nullopt, 2, 0.5f},
      {"opacity 0.5 inside opacity 0.5", 0.5f, 0.5f, 4, 0.25f},
      {"negative opacity: still layered, drawn at 0", -0.25f, std::nullopt, 2, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)with_window([&](Window& window, app::App& app) {
      window.scale_factor = 1.5f;
      window.viewport_size = {800, 600};
      window.next_frame().scene.clear();
      Canvas<float> made = counting_canvas(counts);
      made.style.opacity = c.canvas;
      CanvasElement element = std::move(made).into_element();
      CanvasElement::RequestLayoutState state{style::refined(style::Style{}, element.style), {}};
      CanvasElement::PrepaintState prepainted;
      const Bounds bounds{{20, 20}, {100, 40}};
      (*element.prepaint_closure)(bounds, window, app);
      element.prepaint_closure.reset();
      window.with_opacity_group(c.outer, [&](Window& w) { element.paint(nullptr, bounds, state, prepainted, w, app); });

      const scene::Scene& scene = window.next_frame().scene;
      EXPECT_EQ(primitive_opacities(scene), (std::vector<float>{c.drawn}));
      ASSERT_EQ(scene.filter_boundaries().size(), c.markers);
      for (const auto& marker : scene.filter_boundaries()) {
        EXPECT_EQ(marker.bounds, (Bounds{{0, 0}, {1200, 900}}));
        EXPECT_TRUE(marker.filters.empty());
      }
      // The canvas's own layer is the innermost: its begin directly precedes
      // the closure's quad.
      if (c.canvas) {
        const auto& ops = scene.paint_operations();
        const auto quad_at = std::find_if(ops.begin(), ops.end(), [](const scene::PaintOperation& op) {
          const auto* primitive = std::get_if<scene::Primitive>(&op);
          return primitive && std::holds_alternative<scene::Quad>(*primitive);
        });
        ASSERT_NE(quad_at, ops.begin());
        const auto& before = std::get<scene::FilterBoundary>(std::get<scene::Primitive>(*(quad_at - 1)));
        EXPECT_TRUE(before.begin);
        EXPECT_EQ(before.opacity, std::clamp(*c.canvas, 0.0f, 1.0f));
      }
    });
  }
}


}  // namespace
}  // namespace zeph::elements::canvas
