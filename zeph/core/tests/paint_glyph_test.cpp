// Glyphs reach the scene as sprites: whole device pixels vertically,
// quarter pixels horizontally, sub-pixel only where everything allows it,
// colour glyphs as colour sprites and blank glyphs as nothing.

#include <gtest/gtest.h>

#include <memory>

#include "support/paint_fakes.hpp"
#include "zeph/app/text_rendering.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph/text_system.hpp"
#include "zeph/text_system/window_text_system.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph/window/paint.hpp"
#include "zeph_ce_linux/linux/headless/atlas.hpp"

namespace zeph::window {
namespace {

using text_system::FontId;
using text_system::GlyphId;
using text_system::GlyphPaintKey;
using text_system::GlyphRaster;
using text_system::GlyphRasterKind;
using zeph::testing::PaintNativeWindow;
using zeph::testing::ScriptedGlyphTextSystem;

GlyphRaster picture(GlyphRasterKind kind, int left, int top, int width, int height) {
  const std::size_t bytes = kind == GlyphRasterKind::Monochrome ? 1 : 4;
  return GlyphRaster{std::vector<std::uint8_t>(bytes * width * height, 0xff), left, top, width, height, width, height,
                     kind};
}

GlyphPaintKey key_of(GlyphRasterKind kind) {
  GlyphPaintKey key;
  key.raster_kind = static_cast<std::uint8_t>(kind);
  return key;
}

struct PaintGlyphTest : ::testing::Test {
  std::shared_ptr<ScriptedGlyphTextSystem> platform_text = std::make_shared<ScriptedGlyphTextSystem>();
  std::shared_ptr<PaintNativeWindow> native = std::make_shared<PaintNativeWindow>();
  Window window;

  PaintGlyphTest() {
    window.viewport_size = {500, 500};
    window.sprite_atlas = zeph_ce_linux::linux::headless::create_headless_atlas();
    window.text_system = std::make_shared<text_system::WindowTextSystem>(
        std::make_shared<text_system::TextSystem>(platform_text));
    window.platform_window = native;
    platform_text->raster = picture(GlyphRasterKind::Monochrome, 1, -7, 5, 8);
  }
  scene::Scene& scene() { return window.next_frame().scene; }
  std::expected<void, scene::AtlasError> paint(geometry::Point<float> origin,
                                               GlyphPaintKey key = key_of(GlyphRasterKind::Monochrome),
                                               scene::Hsla color = {0, 0, 0, 1}) {
    return window.paint_glyph(FontId{7}, GlyphId{42}, color, origin, 14, key);
  }
};

TEST_F(PaintGlyphTest, GlyphsLandOnWholePixelsVerticallyAndQuarterPixelsHorizontally) {
  struct Case {
    float x, y, scale;
    float device_x, device_y;
    std::uint8_t variant;
  };
  const Case cases[] = {
      {10.3f, 20, 1, 10, 20, 1},   {10.5f, 20.5f, 1, 10, 20, 2}, {10.9f, 20.6f, 1, 11, 21, 0},
      {10.625f, 3, 1, 10, 3, 2},   {5.15f, 2.25f, 2, 10, 4, 1},  {0.7f, 2.5f, 1, 0, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y << " at " << c.scale);
    window.scale_factor = c.scale;
    scene().clear();
    platform_text->rasterized.clear();
    window.sprite_atlas = zeph_ce_linux::linux::headless::create_headless_atlas();
    ASSERT_TRUE(paint({c.x, c.y}).has_value());
    ASSERT_EQ(platform_text->rasterized.size(), 1u);
    const text_system::GlyphRasterParams& params = platform_text->rasterized[0];
    EXPECT_EQ(params.subpixel_variant_x, c.variant);
    EXPECT_EQ(params.subpixel_variant_y, 0);
    EXPECT_EQ(params.font_size, 14.0f);
    EXPECT_EQ(params.scale_factor, c.scale);
    EXPECT_EQ(params.font, FontId{7});
    EXPECT_EQ(params.glyph, GlyphId{42});
    ASSERT_EQ(scene().monochrome_sprites().size(), 1u);
    // The picture's offset from the origin places it; its size is the tile's.
    EXPECT_EQ(scene().monochrome_sprites()[0].bounds, (scene::Bounds{{c.device_x + 1, c.device_y - 7}, {5, 8}}));
  }
}

TEST_F(PaintGlyphTest, SubPixelRenderingOnlyWhenEverythingAllowsIt) {
  struct Case {
    const char* name;
    bool open_layer;
    platform::WindowBackgroundAppearance background;
    bool blending;
    std::uint8_t setting;
    std::uint8_t font_answer;
    GlyphRasterKind expected;
  };
  using enum platform::WindowBackgroundAppearance;
  const Case cases[] = {
      {"all allow, automatic", false, Opaque, true, 0, 1, GlyphRasterKind::Subpixel},
      {"font says no", false, Opaque, true, 0, 0, GlyphRasterKind::Monochrome},
      {"setting forces sub-pixel", false, Opaque, true, 1, 0, GlyphRasterKind::Subpixel},
      {"setting forces grayscale", false, Opaque, true, 2, 1, GlyphRasterKind::Monochrome},
      {"inside a layer", true, Opaque, true, 0, 1, GlyphRasterKind::Monochrome},
      {"transparent window", false, Transparent, true, 0, 1, GlyphRasterKind::Monochrome},
      {"no dual-source blending", false, Opaque, false, 0, 1, GlyphRasterKind::Monochrome},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene().clear();
    platform_text->rasterized.clear();
    window.sprite_atlas = zeph_ce_linux::linux::headless::create_headless_atlas();
    if (c.open_layer) scene().insert_primitive(scene::FilterBoundary{.bounds = {{0, 0}, {10, 10}}, .begin = true});
    native->background = c.background;
    native->dual_source_blending = c.blending;
    window.text_rendering->mode = c.setting;
    platform_text->font_answer = c.font_answer;
    platform_text->raster = picture(c.expected, 0, 0, 2, 2);
    ASSERT_TRUE(paint({1, 1}).has_value());
    ASSERT_EQ(platform_text->rasterized.size(), 1u);
    EXPECT_EQ(platform_text->rasterized[0].raster_kind(), c.expected);
    if (c.expected == GlyphRasterKind::Subpixel) {
      EXPECT_EQ(scene().subpixel_sprites().size(), 1u);
    } else {
      EXPECT_EQ(scene().monochrome_sprites().size(), 1u);
    }
  }
}

TEST_F(PaintGlyphTest, WithoutANativeWindowGlyphsAreNeverSubPixel) {
  window.platform_window = nullptr;
  platform_text->font_answer = 1;
  ASSERT_TRUE(paint({0, 0}).has_value());
  EXPECT_EQ(platform_text->rasterized.at(0).raster_kind(), GlyphRasterKind::Monochrome);
}

TEST_F(PaintGlyphTest, ColourGlyphBecomesAnOpaqueColourSpriteWhateverTheSubPixelChoice) {
  platform_text->font_answer = 1;
  platform_text->raster = picture(GlyphRasterKind::Polychrome, 0, -12, 12, 12);
  GlyphPaintKey key = key_of(GlyphRasterKind::Polychrome);
  key.color_glyph = 1;
  ASSERT_TRUE(paint({3, 20}, key, {0, 0, 0, 0.25f}).has_value());
  EXPECT_EQ(platform_text->rasterized.at(0).raster_kind(), GlyphRasterKind::Polychrome);
  ASSERT_EQ(scene().polychrome_sprites().size(), 1u);
  EXPECT_TRUE(scene().monochrome_sprites().empty());
  const scene::PolychromeSprite& sprite = scene().polychrome_sprites()[0];
  EXPECT_EQ(sprite.opacity, 1.0f);
  EXPECT_EQ(sprite.grayscale, 0u);
  EXPECT_EQ(sprite.corner_smoothing, 0.0f);
  EXPECT_EQ(sprite.corner_radii, scene::Corners{});
  EXPECT_EQ(sprite.bounds, (scene::Bounds{{3, 8}, {12, 12}}));
}

TEST_F(PaintGlyphTest, BlankGlyphAppendsNothingAndIsRasterizedOnce) {
  platform_text->raster = GlyphRaster{};
  ASSERT_TRUE(paint({0, 0}).has_value());
  ASSERT_TRUE(paint({0, 0}).has_value());
  EXPECT_EQ(platform_text->rasterized.size(), 1u);
  EXPECT_TRUE(scene().paint_operations().empty());
}

TEST_F(PaintGlyphTest, SpriteColourTakesItsHueInTurnsAndClampsTheOtherChannels) {
  ASSERT_TRUE(paint({0, 0}, key_of(GlyphRasterKind::Monochrome), {-30, 1.5f, -0.5f, 2}).has_value());
  const scene::Hsla color = scene().monochrome_sprites().at(0).color;
  EXPECT_FLOAT_EQ(color.h, 330.0f / 360.0f);
  EXPECT_EQ(color.s, 1.0f);
  EXPECT_EQ(color.l, 0.0f);
  EXPECT_EQ(color.a, 1.0f);
  EXPECT_EQ(scene().monochrome_sprites()[0].transformation, scene::TransformationMatrix::unit());
}

TEST_F(PaintGlyphTest, SpritesAreClippedByTheContentMask) {
  window.scale_factor = 2;
  window.draw_context.content_mask_stack.push_back({{{0.25f, 0}, {10, 10}}, {}});
  ASSERT_TRUE(paint({1, 5}).has_value());
  EXPECT_EQ(scene().monochrome_sprites().at(0).content_mask.bounds, (scene::Bounds{{0, 0}, {21, 20}}));
}

TEST_F(PaintGlyphTest, RasterizerAndAtlasFailuresReachTheCaller) {
  platform_text->error = text_system::TextError{text_system::TextErrorKind::Rasterization, "glyph failed", "bad face"};
  auto failed = paint({0, 0});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().detail, "glyph failed: bad face");
  EXPECT_TRUE(scene().paint_operations().empty());

  window.sprite_atlas = nullptr;
  auto no_atlas = paint({0, 0});
  ASSERT_FALSE(no_atlas.has_value());
  EXPECT_EQ(no_atlas.error().detail, "the window has no sprite atlas");
}

TEST(RasterizeGlyphForAtlasTest, RefusesPicturesThatContradictThemselves) {
  struct Case {
    const char* name;
    GlyphRaster raster;
    const char* error;  // none: accepted
  };
  const Case cases[] = {
      {"blank", GlyphRaster{}, nullptr},
      {"pixels", picture(GlyphRasterKind::Monochrome, 2, -3, 2, 2), nullptr},
      {"negative width", GlyphRaster{{}, 0, 0, -1, 0, 0, 0, GlyphRasterKind::Monochrome}, "glyph raster width is negative"},
      {"negative height", GlyphRaster{{}, 0, 0, 0, -2, 0, 0, GlyphRasterKind::Monochrome},
       "glyph raster height is negative"},
      {"size without pixels", GlyphRaster{{}, 0, 0, 3, 3, 3, 3, GlyphRasterKind::Monochrome},
       "empty glyph raster must have zero size and no pixels"},
      {"pixels without height", GlyphRaster{{1, 2, 3}, 0, 0, 3, 0, 3, 0, GlyphRasterKind::Monochrome},
       "empty glyph raster must have zero size and no pixels"},
  };
  auto platform_text = std::make_shared<ScriptedGlyphTextSystem>();
  const text_system::WindowTextSystem glyphs(std::make_shared<text_system::TextSystem>(platform_text));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_text->raster = c.raster;
    auto result = rasterize_glyph_for_atlas(glyphs, {});
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().detail, c.error);
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->size, (scene::AtlasSize{c.raster.width, c.raster.height}));
      EXPECT_EQ(result->offset, (scene::AtlasPoint{c.raster.left, c.raster.top}));
      EXPECT_EQ(result->pixels, c.raster.pixels);
    }
  }
  // A window text system over nothing refuses instead of answering blank.
  EXPECT_FALSE(rasterize_glyph_for_atlas(text_system::WindowTextSystem(), {}).has_value());
}

TEST(RasterizeGlyphForAtlasTest, FourBytePicturesReachTheAtlasInBlueGreenRedAlphaOrder) {
  struct Case {
    const char* name;
    GlyphRasterKind kind;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> expected;
  };
  const Case cases[] = {
      {"coverage", GlyphRasterKind::Monochrome, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {"sub-pixel coverage", GlyphRasterKind::Subpixel, {10, 20, 30, 0, 1, 2, 3, 0}, {30, 20, 10, 0, 3, 2, 1, 0}},
      {"colour", GlyphRasterKind::Polychrome, {10, 20, 30, 40}, {30, 20, 10, 40}},
  };
  auto platform_text = std::make_shared<ScriptedGlyphTextSystem>();
  const text_system::WindowTextSystem glyphs(std::make_shared<text_system::TextSystem>(platform_text));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int width = c.kind == GlyphRasterKind::Monochrome ? 4 : static_cast<int>(c.pixels.size() / 4);
    platform_text->raster = GlyphRaster{c.pixels, 0, 0, width, 1, width, 1, c.kind};
    auto result = rasterize_glyph_for_atlas(glyphs, {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->pixels, c.expected);
  }
}

}  // namespace
}  // namespace zeph::window
