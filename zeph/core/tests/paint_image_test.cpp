// Images, SVG icons and paths reach the scene as sprites and paths in
// device pixels: images at a level of detail matched to their size, icons
// rasterized once per size at twice their device size.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/death.hpp"
#include "support/paint_fakes.hpp"
#include "test_platform.hpp"
#include "zeph/app.hpp"
#include "zeph/assets/downscale.hpp"
#include "zeph/color.hpp"
#include "zeph/image/render_image.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph/window/paint.hpp"
#include "zeph_ce_linux/linux/headless/atlas.hpp"

namespace zeph::window {
namespace {

using scene::AtlasKey;
using scene::Bounds;

image::ImageFrame solid_frame(std::uint32_t w, std::uint32_t h) {
  return {w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 200)};
}

// An atlas that remembers every key asked for and removed.
struct KeyRecordingAtlas : zeph_ce_linux::linux::headless::HeadlessAtlas {
  std::vector<AtlasKey> asked;
  std::vector<AtlasKey> removed;
  std::vector<scene::AtlasSize> built;
  std::expected<std::optional<scene::AtlasTile>, scene::AtlasError> get_or_insert_with(
      const AtlasKey& key, scene::AtlasBuild build) override {
    asked.push_back(key);
    return HeadlessAtlas::get_or_insert_with(key, [&]() {
      auto pixels = build();
      if (pixels && *pixels) built.push_back((*pixels)->size);
      return pixels;
    });
  }
  bool remove(const AtlasKey& key) override {
    removed.push_back(key);
    return HeadlessAtlas::remove(key);
  }
};

struct PaintImageTest : ::testing::Test {
  Window window;
  std::shared_ptr<KeyRecordingAtlas> atlas = std::make_shared<KeyRecordingAtlas>();
  PaintImageTest() {
    window.viewport_size = {1000, 1000};
    window.sprite_atlas = atlas;
  }
  scene::Scene& scene() { return window.next_frame().scene; }
  std::uint8_t level_asked() const { return std::get<scene::ImageAtlasKey>(atlas->asked.back().value()).level; }
};

TEST_F(PaintImageTest, LevelOfDetailFollowsHowMuchSmallerTheImageIsDrawn) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    Bounds bounds;
    float scale;
    std::uint8_t level;
    scene::AtlasSize uploaded;
  };
  const Case cases[] = {
      {"a quarter in both axes", 400, 400, {{0, 0}, {100, 100}}, 1, 2, {100, 100}},
      {"1.9 times smaller", 190, 190, {{0, 0}, {100, 100}}, 1, 0, {190, 190}},
      {"the tighter axis decides", 400, 100, {{0, 0}, {100, 100}}, 1, 0, {400, 100}},
      {"device pixels count", 400, 400, {{0, 0}, {100, 100}}, 2, 1, {200, 200}},
      {"odd sides round up", 9, 9, {{0, 0}, {1, 1}}, 1, 3, {2, 2}},
      {"never past the frame's own halvings", 3, 3, {{0, 0}, {0.25f, 0.25f}}, 1, 1, {2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.scale_factor = c.scale;
    const image::RenderImage image({solid_frame(c.w, c.h)});
    ASSERT_TRUE(window.paint_image(c.bounds, {}, image, 0, 1, false).has_value());
    EXPECT_EQ(level_asked(), c.level);
    EXPECT_EQ(atlas->built.back(), c.uploaded);
  }
}

TEST_F(PaintImageTest, SpriteCarriesDeviceGeometryOpacityAndGrayscale) {
  window.scale_factor = 2;
  const image::RenderImage image({solid_frame(20, 20)});
  ASSERT_TRUE(window.paint_image({{0.3f, 0.25f}, {10, 10}}, {1, 2, 3, 4}, image, 0, 1.5f, true, 4).has_value());
  ASSERT_EQ(scene().polychrome_sprites().size(), 1u);
  const scene::PolychromeSprite& sprite = scene().polychrome_sprites()[0];
  EXPECT_EQ(sprite.bounds, (Bounds{{1, 0}, {20, 20}}));
  EXPECT_EQ(sprite.corner_radii, (scene::Corners{2, 4, 6, 8}));
  EXPECT_EQ(sprite.opacity, 1.0f);
  EXPECT_EQ(sprite.grayscale, 1u);
  EXPECT_EQ(sprite.corner_smoothing, 1.0f);
  EXPECT_EQ(sprite.tile.bounds.size, (scene::AtlasSize{20, 20}));
}

TEST_F(PaintImageTest, PartlyVisibleImageDrawsTheMatchingPartOfItsTile) {
  window.draw_context.content_mask_stack.push_back({{{50, 0}, {1000, 1000}}, {}});
  const image::RenderImage image({solid_frame(100, 40)});
  ASSERT_TRUE(window.paint_image({{0, 0}, {100, 40}}, {}, image, 0, 1, false).has_value());
  const scene::PolychromeSprite& sprite = scene().polychrome_sprites().at(0);
  EXPECT_EQ(sprite.bounds, (Bounds{{50, 0}, {50, 40}}));
  EXPECT_EQ(sprite.tile.bounds, (scene::AtlasBounds{{50, 0}, {50, 40}}));
}

TEST_F(PaintImageTest, InvisibleImagesDrawNothingAndAskNoTile) {
  const image::RenderImage image({solid_frame(10, 10)});
  window.draw_context.content_mask_stack.push_back({{{0, 0}, {50, 50}}, {}});
  ASSERT_TRUE(window.paint_image({{60, 60}, {10, 10}}, {}, image, 0, 1, false).has_value());
  ASSERT_TRUE(window.paint_image({{0, 0}, {0, 10}}, {}, image, 0, 1, false).has_value());
  EXPECT_TRUE(atlas->asked.empty());
  EXPECT_TRUE(scene().polychrome_sprites().empty());
}

TEST_F(PaintImageTest, ReleasingAnImageRemovesEveryLevelOfEveryFrame) {
  const image::RenderImage image({solid_frame(8, 3), solid_frame(1, 1)});
  window.release_image_tiles(image);
  std::vector<AtlasKey> expected;
  for (std::uint8_t level = 0; level <= 3; ++level) expected.push_back(AtlasKey::image(image.id(), 0, level));
  expected.push_back(AtlasKey::image(image.id(), 1, 0));
  EXPECT_EQ(atlas->removed, expected);
}

TEST_F(PaintImageTest, PaintingAfterReleaseUploadsAgain) {
  const image::RenderImage image({solid_frame(4, 4)});
  ASSERT_TRUE(window.paint_image({{0, 0}, {4, 4}}, {}, image, 0, 1, false).has_value());
  ASSERT_TRUE(window.paint_image({{0, 0}, {4, 4}}, {}, image, 0, 1, false).has_value());
  EXPECT_EQ(atlas->built.size(), 1u);
  window.release_image_tiles(image);
  ASSERT_TRUE(window.paint_image({{0, 0}, {4, 4}}, {}, image, 0, 1, false).has_value());
  EXPECT_EQ(atlas->built.size(), 2u);
}

TEST(ImageFrameForLevelDeathTest, FrameIndexPastTheFramesStopsTheProgram) {
  const image::RenderImage image({solid_frame(2, 2)});
  EXPECT_DEATH(image_frame_for_level(image, 1, 0), "It's the caller's job to pass a valid frame index");
}

TEST(DownscaleImageTest, ColoursAverageByAlphaAndAlphaPlainly) {
  // Two pixels (BGRA): opaque red-ish and fully clear blue; one row.
  const std::vector<std::uint8_t> pixels = {0, 0, 200, 255, 255, 0, 0, 0};
  const auto halved = assets::downscale_image(pixels, 2, 1, 1);
  EXPECT_EQ(halved, (std::vector<std::uint8_t>{0, 0, 200, 128}));
  EXPECT_EQ(assets::downscale_image(pixels, 2, 1, 0), pixels);
  // A 3 × 3 image halves to 2 × 2, then 1 × 1, then stays.
  const std::vector<std::uint8_t> nine(9 * 4, 100);
  EXPECT_EQ(assets::downscale_image(nine, 3, 3, 1).size(), 2u * 2 * 4);
  EXPECT_EQ(assets::downscale_image(nine, 3, 3, 5).size(), 4u);
  EXPECT_EQ(assets::downscaled_side(9, 3), 2u);
  EXPECT_EQ(assets::downscaled_side(0, 2), 1u);
}

struct PaintSvgIconTest : PaintImageTest {
  std::shared_ptr<zeph::testing::TestPlatform> platform = std::make_shared<zeph::testing::TestPlatform>();
  std::shared_ptr<app::AppCell> cell = app::App::create(platform);
  std::shared_ptr<zeph::testing::CountingSvgRenderer> renderer = std::make_shared<zeph::testing::CountingSvgRenderer>();
  std::shared_ptr<const std::string> icon = std::make_shared<const std::string>("icons/arrow-square-out.svg");
  PaintSvgIconTest() {
    cell->update([&](app::App& app) { app.set_svg_renderer(renderer); });
  }
  std::expected<void, scene::AtlasError> paint(Bounds bounds, scene::Hsla color = {0, 0, 0, 1},
                                               std::shared_ptr<const std::string> path = nullptr) {
    return cell->update([&](app::App& app) {
      return window.paint_svg_icon(bounds, path ? path : icon, scene::TransformationMatrix::unit(), color, app);
    });
  }
};

TEST_F(PaintSvgIconTest, IconsRasterizeAtTwiceTheirDeviceSizeAndPaintAtHalfTheTile) {
  struct Case {
    float scale;
    scene::AtlasSize raster;
    Bounds sprite;
  };
  const Case cases[] = {{1, {32, 32}, {{10, 10}, {16, 16}}}, {2, {64, 64}, {{20, 20}, {32, 32}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    window.scale_factor = c.scale;
    scene().clear();
    ASSERT_TRUE(paint({{10, 10}, {16, 16}}).has_value());
    EXPECT_EQ(renderer->rendered.back().second, c.raster);
    ASSERT_EQ(scene().monochrome_sprites().size(), 1u);
    EXPECT_EQ(scene().monochrome_sprites()[0].bounds, c.sprite);
  }
}

TEST_F(PaintSvgIconTest, SameIconAtTheSameSizeRasterizesOnce) {
  ASSERT_TRUE(paint({{0, 0}, {16, 16}}).has_value());
  ASSERT_TRUE(paint({{40, 0}, {16, 16}}).has_value());
  EXPECT_EQ(renderer->rendered.size(), 1u);
  EXPECT_EQ(scene().monochrome_sprites().size(), 2u);
  ASSERT_TRUE(paint({{0, 0}, {16, 16}}, {0, 0, 0, 1}, std::make_shared<const std::string>(*icon)).has_value());
  EXPECT_EQ(renderer->rendered.size(), 1u);
}

TEST_F(PaintSvgIconTest, ZeroWidthIsRefusedAndTheFrameGoesOn) {
  auto failed = paint({{0, 0}, {0, 16}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().detail, "can't render at a zero size");
  EXPECT_TRUE(scene().monochrome_sprites().empty());
  EXPECT_TRUE(paint({{0, 0}, {16, 16}}).has_value());
  EXPECT_EQ(scene().monochrome_sprites().size(), 1u);
}

TEST_F(PaintSvgIconTest, AssetWithoutPixelsPaintsNothingWithoutError) {
  EXPECT_TRUE(paint({{0, 0}, {16, 16}}, {0, 0, 0, 1}, std::make_shared<const std::string>("missing.svg")).has_value());
  EXPECT_TRUE(scene().monochrome_sprites().empty());
}

TEST_F(PaintSvgIconTest, HueInDegreesBecomesATurn) {
  for (const auto& [hue, turns] : {std::pair{390.0f, 30.0f / 360}, {-30.0f, 330.0f / 360}}) {
    scene().clear();
    ASSERT_TRUE(paint({{0, 0}, {16, 16}}, {hue, 0.5f, 0.5f, 1}).has_value());
    EXPECT_FLOAT_EQ(scene().monochrome_sprites().at(0).color.h, turns);
  }
}

TEST_F(PaintSvgIconTest, TheApplicationsOwnRendererRefusesUntilDocumentsCanBeDrawn) {
  cell->update([&](app::App& app) { app.set_svg_renderer(std::make_shared<svg::UnbuiltSvgRenderer>()); });
  auto result = paint({{0, 0}, {16, 16}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().detail, "SVG rendering is not built yet");
}

TEST_F(PaintImageTest, FilledPathTakesTheMaskTheColourAndDevicePixels) {
  window.scale_factor = 2;
  window.draw_context.content_mask_stack.push_back({{{0, 0}, {300, 300}}, {}});
  scene::Path path({0, 0});
  path.line_to({10, 0});
  path.line_to({10, 10});
  window.fill_path(path, scene::Hsla{-90, 1.5f, 0.5f, 1});
  window.fill_path(path, color::Rgba{1, 0, 0, 0.5f});
  ASSERT_EQ(scene().paths().size(), 2u);
  const scene::Path& hsla = scene().paths()[0];
  EXPECT_EQ(hsla.bounds, (Bounds{{0, 0}, {20, 20}}));
  EXPECT_EQ(hsla.content_mask.bounds, (Bounds{{0, 0}, {600, 600}}));
  EXPECT_FLOAT_EQ(hsla.color.solid.h, 0.75f);
  EXPECT_EQ(hsla.color.solid.s, 1.0f);
  const scene::Hsla red = scene().paths()[1].color.solid;
  EXPECT_EQ(red.h, 0.0f);
  EXPECT_EQ(red.s, 1.0f);
  EXPECT_EQ(red.l, 0.5f);
  EXPECT_EQ(red.a, 0.5f);
}

TEST(RgbaToHslaTest, PrimaryAndGreyColours) {
  struct Case {
    color::Rgba rgba;
    scene::Hsla hsla;
  };
  const Case cases[] = {
      {{0, 1, 0, 1}, {1.0f / 3, 1, 0.5f, 1}},
      {{0, 0, 1, 1}, {2.0f / 3, 1, 0.5f, 1}},
      {{0.5f, 0.5f, 0.5f, 0.2f}, {0, 0, 0.5f, 0.2f}},
      {{2, -1, -1, 1}, {0, 1, 0.5f, 1}},
  };
  for (const Case& c : cases) {
    const scene::Hsla got = color::rgba_to_hsla(c.rgba);
    EXPECT_FLOAT_EQ(got.h, c.hsla.h);
    EXPECT_FLOAT_EQ(got.s, c.hsla.s);
    EXPECT_FLOAT_EQ(got.l, c.hsla.l);
    EXPECT_FLOAT_EQ(got.a, c.hsla.a);
  }
}

}  // namespace
}  // namespace zeph::window
