// Blur regions and the two layer operations reach the scene in device
// pixels, and a layer's markers enclose exactly what its closure paints.

#include <gtest/gtest.h>

#include <limits>
#include <variant>
#include <vector>

#include "foundation/panic.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph/window/paint.hpp"

namespace zeph::window {
namespace {

using scene::Bounds;

struct PaintLayersTest : ::testing::Test {
  Window window;
  PaintLayersTest() { window.viewport_size = {500, 500}; }
  scene::Scene& scene() { return window.next_frame().scene; }
  void paint_inside(Window& w) { w.paint_text_underline({20, 20}, 10, {}); }
};

TEST_F(PaintLayersTest, InLayerKeepsOnlyPositiveLengthsScaled) {
  window.scale_factor = 2;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float lengths[] = {2, 0, -1, 3, -0.0f, kInf};
  window.paint_in_layer({{10.25f, 3}, {5.5f, 5}}, {1, 2, 3, 4}, lengths, 1.5f, [&](Window& w) { paint_inside(w); });
  ASSERT_EQ(scene().filter_boundaries().size(), 2u);
  const scene::FilterBoundary& open = scene().filter_boundaries()[0];
  const scene::FilterBoundary& close = scene().filter_boundaries()[1];
  EXPECT_TRUE(open.begin);
  EXPECT_FALSE(close.begin);
  EXPECT_EQ(open.filters, (scene::FilterList{4, 6, kInf}));
  EXPECT_EQ(close.filters, open.filters);
  EXPECT_EQ(open.bounds, (Bounds{{20, 6}, {11, 10}}));
  EXPECT_EQ(open.corner_radii, (scene::Corners{2, 4, 6, 8}));
  EXPECT_EQ(open.content_mask.bounds, (Bounds{{0, 0}, {1000, 1000}}));
  EXPECT_EQ(open.opacity, 1.0f);
  EXPECT_EQ(scene().underlines().size(), 1u);
  EXPECT_EQ(scene().open_filter_depth(), 0u);
}

TEST_F(PaintLayersTest, InLayerClampsOpacity) {
  const float lengths[] = {1};
  for (const auto& [given, written] : {std::pair{1.5f, 1.0f}, {-0.5f, 0.0f}, {0.25f, 0.25f}}) {
    scene().clear();
    window.paint_in_layer({{0, 0}, {10, 10}}, {}, lengths, given, [](Window&) {});
    ASSERT_EQ(scene().filter_boundaries().size(), 2u);
    EXPECT_EQ(scene().filter_boundaries()[0].opacity, written);
    EXPECT_EQ(scene().filter_boundaries()[1].opacity, written);
  }
}

TEST_F(PaintLayersTest, NothingToBlurRunsTheClosureWithoutMarkers) {
  const float nothing_positive[] = {0, -2};
  int runs = 0;
  window.paint_in_layer({{0, 0}, {10, 10}}, {}, nothing_positive, 1, [&](Window& w) { ++runs, paint_inside(w); });
  window.paint_in_layer({{0, 0}, {10, 10}}, {}, {}, 1, [&](Window& w) { ++runs, paint_inside(w); });
  window.paint_blur_layer({{0, 0}, {10, 10}}, {}, {}, [&](Window& w) { ++runs, paint_inside(w); }, 0);
  window.paint_blur_region({{0, 0}, {10, 10}}, {}, {}, 0);
  EXPECT_EQ(runs, 3);
  EXPECT_TRUE(scene().filter_boundaries().empty());
  EXPECT_TRUE(scene().backdrop_filters().empty());
  EXPECT_EQ(scene().underlines().size(), 3u);
}

TEST_F(PaintLayersTest, BlurLayerScalesEveryValueAndOpensALayerForItsBody) {
  window.scale_factor = 2;
  const float blur[] = {3, -1};
  std::size_t depth_inside = 0;
  window.paint_blur_layer({{1.25f, 1}, {10, 10}}, {1, 1, 1, 1}, blur,
                          [&](Window& w) { depth_inside = w.next_frame().scene.open_filter_depth(); }, 4);
  EXPECT_EQ(depth_inside, 1u);
  ASSERT_EQ(scene().filter_boundaries().size(), 2u);
  const scene::FilterBoundary& open = scene().filter_boundaries()[0];
  EXPECT_EQ(open.filters, (scene::FilterList{6, -2}));
  EXPECT_EQ(open.bounds, (Bounds{{2, 2}, {20, 20}}));
  EXPECT_EQ(open.corner_smoothing, 1.0f);
  EXPECT_EQ(open.opacity, 1.0f);
}

TEST_F(PaintLayersTest, BlurRegionIsOneBackdropFilterInDevicePixels) {
  window.scale_factor = 2;
  const float blur[] = {5};
  window.draw_context.content_mask_stack.push_back({{{0, 0}, {50.2f, 50}}, {}});
  window.paint_blur_region({{10.25f, 0}, {4, 4}}, {1, 2, 3, 4}, blur, -1);
  ASSERT_EQ(scene().backdrop_filters().size(), 1u);
  const scene::BackdropFilter& region = scene().backdrop_filters()[0];
  EXPECT_EQ(region.bounds, (Bounds{{20, 0}, {8, 8}}));
  EXPECT_EQ(region.filters, (scene::FilterList{10}));
  EXPECT_EQ(region.corner_radii, (scene::Corners{2, 4, 6, 8}));
  EXPECT_EQ(region.corner_smoothing, 0.0f);
  EXPECT_EQ(region.content_mask.bounds, (Bounds{{0, 0}, {101, 100}}));
}

TEST_F(PaintLayersTest, LayerClosesWhenItsClosureUnwinds) {
  const float lengths[] = {1};
  EXPECT_THROW(window.paint_in_layer({{0, 0}, {10, 10}}, {}, lengths, 1,
                                     [](Window&) { foundation::panic("render failed"); }),
               foundation::PanicError);
  ASSERT_EQ(scene().filter_boundaries().size(), 2u);
  EXPECT_EQ(scene().open_filter_depth(), 0u);
}

}  // namespace
}  // namespace zeph::window
