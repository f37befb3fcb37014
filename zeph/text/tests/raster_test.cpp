#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <regex>

#include "text_fixtures.hpp"
#include "zeph/text/engine_text_system.hpp"

namespace zeph::text {
namespace {

using namespace testing;
using text_system::FontId;
using text_system::FontStyle;
using text_system::GlyphId;
using text_system::GlyphPaintKey;
using text_system::GlyphPaintRequest;
using text_system::GlyphRaster;
using text_system::GlyphRasterKind;
using text_system::GlyphRasterParams;

GlyphRasterParams params_for(FontId font, GlyphId glyph, float size, std::uint8_t kind, float scale = 1.0f,
                             std::uint8_t variant = 0) {
  GlyphRasterParams params;
  params.font = font;
  params.glyph = glyph;
  params.font_size = size;
  params.scale_factor = scale;
  params.subpixel_variant_x = variant;
  params.paint_key.raster_kind = kind;
  return params;
}

struct Fixture {
  std::shared_ptr<EngineTextSystem> text =
      text_system_with({kDejaVu / "DejaVuSans.ttf", kNoto / "NotoColorEmoji.ttf", kFixtures / "colr.ttf",
                        kFixtures / "sbix.ttf", kFixtures / "bitmap-only.ttf", kFixtures / "ligature.ttf"});
  FontId font(const std::string& family_name, float weight = 400, FontStyle style = FontStyle::Normal) {
    return *text->resolve_font(family(family_name, weight, style));
  }
  GlyphId glyph(FontId font, char32_t c) { return *text->glyph_for_char(font, c); }
};

std::uint64_t coverage_sum(const GlyphRaster& raster, int stride = 1, int channel = 0) {
  std::uint64_t sum = 0;
  for (std::size_t i = channel; i < raster.pixels.size(); i += stride) sum += raster.pixels[i];
  return sum;
}

// The coverage-weighted mean x of the picture in device pixels from the
// glyph origin.
double centroid_x(const GlyphRaster& raster, int stride = 1, int channel = 0, int first_row = 0, int rows = -1) {
  if (rows < 0) rows = raster.height;
  double weighted = 0, total = 0;
  for (int y = first_row; y < first_row + rows; ++y) {
    for (int x = 0; x < raster.width; ++x) {
      const double v = raster.pixels[(static_cast<std::size_t>(y) * raster.width + x) * stride + channel];
      weighted += v * (raster.left + x + 0.5);
      total += v;
    }
  }
  return weighted / total;
}

TEST(RasterErrors, BadRequestsFailWithTheScalersReason) {
  Fixture f;
  const FontId sans = f.font("DejaVu Sans");
  const FontId small = f.font("Zeph Ligature Test");
  const GlyphId a = f.glyph(sans, U'A');
  struct Case {
    const char* name;
    GlyphRasterParams params;
    std::string cause;
  };
  const Case cases[] = {
      {"zero scale", params_for(sans, a, 14, 0, 0.0f), "invalid raster scale factor"},
      {"negative scale", params_for(sans, a, 14, 0, -1.0f), "invalid raster scale factor"},
      {"NaN scale", params_for(sans, a, 14, 0, std::numeric_limits<float>::quiet_NaN()), "invalid raster scale factor"},
      {"infinite scale", params_for(sans, a, 14, 0, std::numeric_limits<float>::infinity()),
       "invalid raster scale factor"},
      {"glyph id above 65535", params_for(sans, GlyphId{70000}, 14, 0), "glyph ID 70000 is above the scaler's 65535"},
      {"glyph past the face's count", params_for(small, GlyphId{10}, 14, 0),
       "glyph ID 10 is outside the selected face's 6 glyphs"},
  };
  for (const Case& c : cases) {
    auto raster = f.text->rasterize_glyph(c.params);
    ASSERT_FALSE(raster.has_value()) << c.name;
    EXPECT_EQ(raster.error().cause, c.cause) << c.name;
    EXPECT_EQ(raster.error().kind, text_system::TextErrorKind::Rasterization) << c.name;
  }
  auto raster = f.text->rasterize_glyph(params_for(small, GlyphId{10}, 14, 0));
  const auto face = f.text->face_of(small);
  EXPECT_EQ(raster.error().message, "glyph rasterization failed for FontId(" + std::to_string(small.value) +
                                        "), data identity " + std::to_string(face->data_identity) +
                                        ", face index 0, variations []");
}

TEST(RasterShapes, ASpaceIsAnEmptyRasterOfTheAskedKind) {
  Fixture f;
  const FontId sans = f.font("DejaVu Sans");
  for (std::uint8_t kind : {0, 1, 2}) {
    auto raster = f.text->rasterize_glyph(params_for(sans, f.glyph(sans, U' '), 14, kind));
    ASSERT_TRUE(raster.has_value()) << int(kind);
    EXPECT_TRUE(raster->pixels.empty());
    EXPECT_EQ(raster->width, 0);
    EXPECT_EQ(raster->height, 0);
    EXPECT_EQ(raster->left, 0);
    EXPECT_EQ(raster->top, 0);
    EXPECT_EQ(static_cast<int>(raster->kind), kind);
  }
}

TEST(RasterShapes, MonochromeMatchesTheBareScalerWithTopNegated) {
  Fixture f;
  const FontId sans = f.font("DejaVu Sans");
  const GlyphId g = f.glyph(sans, U'g');
  auto raster = f.text->rasterize_glyph(params_for(sans, g, 14, 0, 2.0f));
  ASSERT_TRUE(raster.has_value());
  EXPECT_EQ(raster->kind, GlyphRasterKind::Monochrome);

  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(library, (kDejaVu / "DejaVuSans.ttf").c_str(), 0, &face), 0);
  FT_Set_Char_Size(face, 0, 28 * 64, 72, 72);
  ASSERT_EQ(FT_Load_Glyph(face, g.value, FT_LOAD_NO_HINTING), 0);
  ASSERT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL), 0);
  const FT_Bitmap& bitmap = face->glyph->bitmap;
  EXPECT_EQ(raster->left, face->glyph->bitmap_left);
  EXPECT_EQ(raster->top, -face->glyph->bitmap_top);
  EXPECT_EQ(raster->width, static_cast<int>(bitmap.width));
  EXPECT_EQ(raster->height, static_cast<int>(bitmap.rows));
  EXPECT_EQ(raster->bounds_width, raster->width);
  EXPECT_EQ(raster->bounds_height, raster->height);
  ASSERT_EQ(raster->pixels.size(), std::size_t(bitmap.width) * bitmap.rows);
  for (unsigned y = 0; y < bitmap.rows; ++y) {
    for (unsigned x = 0; x < bitmap.width; ++x) {
      ASSERT_EQ(raster->pixels[y * bitmap.width + x], bitmap.buffer[y * bitmap.pitch + x]) << x << "," << y;
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

TEST(RasterShapes, SubpixelSamplesThreeOffsetsWithAnEmptyFourthByte) {
  Fixture f;
  const FontId sans = f.font("DejaVu Sans");
  // A round glyph: its edges cross pixels at every phase, so its coverage
  // centroid follows the outline closely.
  auto raster = f.text->rasterize_glyph(params_for(sans, f.glyph(sans, U'o'), 14, 1));
  ASSERT_TRUE(raster.has_value());
  EXPECT_EQ(raster->kind, GlyphRasterKind::Subpixel);
  ASSERT_EQ(raster->pixels.size(), std::size_t(raster->width) * raster->height * 4);
  EXPECT_EQ(coverage_sum(*raster, 4, 3), 0u);
  // Red samples 0.3 px left of the centre, blue 0.3 px right: the red
  // picture sits 0.6 px right of the blue one.
  EXPECT_NEAR(centroid_x(*raster, 4, 0) - centroid_x(*raster, 4, 2), 0.6, 0.1);
  EXPECT_NEAR(centroid_x(*raster, 4, 1), (centroid_x(*raster, 4, 0) + centroid_x(*raster, 4, 2)) / 2, 0.05);
}

TEST(RasterShapes, PolychromeOfAPlainGlyphColoursTheCoverage) {
  Fixture f;
  const FontId sans = f.font("DejaVu Sans");
  const GlyphId a = f.glyph(sans, U'a');
  auto mono = *f.text->rasterize_glyph(params_for(sans, a, 14, 0));
  struct Case {
    std::uint8_t style;
    std::uint8_t colour[4];
    std::uint8_t expected_rgb[3];
    std::uint8_t alpha;
  };
  for (const Case& c : {Case{2, {200, 100, 50, 128}, {200, 100, 50}, 128}, Case{0, {9, 9, 9, 9}, {0, 0, 0}, 255}}) {
    auto params = params_for(sans, a, 14, 2);
    params.paint_key.paint_style = c.style;
    std::copy(std::begin(c.colour), std::end(c.colour), params.paint_key.color);
    auto raster = f.text->rasterize_glyph(params);
    ASSERT_TRUE(raster.has_value());
    EXPECT_EQ(raster->kind, GlyphRasterKind::Polychrome);
    ASSERT_EQ(raster->pixels.size(), mono.pixels.size() * 4);
    EXPECT_EQ(raster->left, mono.left);
    EXPECT_EQ(raster->top, mono.top);
    for (std::size_t i = 0; i < mono.pixels.size(); ++i) {
      ASSERT_EQ(raster->pixels[i * 4], c.expected_rgb[0]);
      ASSERT_EQ(raster->pixels[i * 4 + 1], c.expected_rgb[1]);
      ASSERT_EQ(raster->pixels[i * 4 + 2], c.expected_rgb[2]);
      ASSERT_EQ(raster->pixels[i * 4 + 3], (unsigned{c.alpha} * mono.pixels[i] + 127) / 255) << i;
    }
  }
  auto dilated = params_for(sans, a, 14, 2);
  dilated.paint_key.paint_style = 1;
  auto refused = f.text->rasterize_glyph(dilated);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().cause, "color glyph rasterization cannot use a dilation style");
}

TEST(RasterColour, NotoEmojiIsStraightAlphaAtTheAskedSize) {
  Fixture f;
  const FontId emoji = f.font("Noto Color Emoji");
  const GlyphId grin = f.glyph(emoji, U'\U0001F600');
  GlyphPaintRequest request{{0.2f, 0.4f, 0.6f, 1.0f}, emoji, grin, 2, 0};
  const GlyphPaintKey key = f.text->glyph_paint_key(request);
  EXPECT_EQ(request.color_glyph, 1);
  EXPECT_EQ(key.color_glyph, 1);
  EXPECT_EQ(key.color[0], 0);
  EXPECT_EQ(key.color[3], 255);
  auto params = params_for(emoji, grin, 14, 2);
  params.paint_key = key;
  auto raster = f.text->rasterize_glyph(params);
  ASSERT_TRUE(raster.has_value());
  EXPECT_EQ(raster->kind, GlyphRasterKind::Polychrome);
  EXPECT_GE(raster->width, 14);
  EXPECT_LE(raster->width, 18);
  EXPECT_GE(raster->height, 13);
  EXPECT_LE(raster->height, 18);
  EXPECT_LT(raster->top, 0);
  // Straight alpha: edge pixels keep their full colour, which premultiplied
  // pixels (colour never above alpha) cannot.
  bool straight = false;
  for (std::size_t i = 0; i < raster->pixels.size(); i += 4) {
    const auto a = raster->pixels[i + 3];
    const auto brightest = std::max({raster->pixels[i], raster->pixels[i + 1], raster->pixels[i + 2]});
    if (a > 0 && a < 200 && brightest > a) straight = true;
  }
  EXPECT_TRUE(straight);
  // At scale 2 the same glyph is about twice as big.
  params.scale_factor = 2.0f;
  auto doubled = f.text->rasterize_glyph(params);
  ASSERT_TRUE(doubled.has_value());
  EXPECT_NEAR(doubled->width, raster->width * 2, 2);
}

TEST(RasterColour, ColrAndSbixGiveColourPictures) {
  Fixture f;
  struct Case {
    const char* family;
    char32_t character;
    std::uint8_t expected[3];
  };
  for (const Case& c : {Case{"Zeph Colr Test", U'\u2665', {0, 0, 255}}, Case{"Zeph Sbix Test", U'\u2605', {0, 160, 0}}}) {
    const FontId font = f.font(c.family);
    GlyphPaintRequest request{{1, 1, 1, 1}, font, f.glyph(font, c.character), 2, 0};
    const GlyphPaintKey key = f.text->glyph_paint_key(request);
    EXPECT_EQ(key.color_glyph, 1) << c.family;
    auto params = params_for(font, request.glyph, 32, 2);
    params.paint_key = key;
    auto raster = f.text->rasterize_glyph(params);
    ASSERT_TRUE(raster.has_value()) << c.family << ": " << raster.error().full_text();
    EXPECT_EQ(raster->kind, GlyphRasterKind::Polychrome) << c.family;
    ASSERT_GT(raster->width, 0) << c.family;
    // The picture's middle pixel has the face's own colour.
    const std::size_t middle = (static_cast<std::size_t>(raster->height / 2) * raster->width + raster->width / 2) * 4;
    EXPECT_EQ(raster->pixels[middle], c.expected[0]) << c.family;
    EXPECT_EQ(raster->pixels[middle + 1], c.expected[1]) << c.family;
    EXPECT_EQ(raster->pixels[middle + 2], c.expected[2]) << c.family;
    EXPECT_EQ(raster->pixels[middle + 3], 255) << c.family;
  }
  // The sbix strike is 64 ppem: at 32 px the 64 px picture is halved.
  const FontId sbix = f.font("Zeph Sbix Test");
  auto params = params_for(sbix, f.glyph(sbix, U'\u2605'), 32, 2);
  params.paint_key.color_glyph = 1;
  params.paint_key.paint_style = 2;
  auto raster = f.text->rasterize_glyph(params);
  ASSERT_TRUE(raster.has_value());
  EXPECT_EQ(raster->width, 32);
  EXPECT_EQ(raster->height, 32);
}

TEST(RasterBitmaps, BitmapOnlyGlyphsCopyCoverageIntoSubpixelBytes) {
  Fixture f;
  const FontId bitmap = f.font("Zeph Bitmap Test");
  const GlyphId a = f.glyph(bitmap, U'A');
  auto mono = f.text->rasterize_glyph(params_for(bitmap, a, 16, 0));
  ASSERT_TRUE(mono.has_value()) << mono.error().full_text();
  ASSERT_EQ(mono->width, 8);
  ASSERT_EQ(mono->height, 8);
  EXPECT_EQ(mono->top, -8);
  EXPECT_EQ(mono->left, 1);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(mono->pixels[i], i * 4) << i;
  auto subpixel = f.text->rasterize_glyph(params_for(bitmap, a, 16, 1));
  ASSERT_TRUE(subpixel.has_value());
  EXPECT_EQ(subpixel->kind, GlyphRasterKind::Subpixel);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(subpixel->pixels[i * 4], i * 4);
    EXPECT_EQ(subpixel->pixels[i * 4 + 1], i * 4);
    EXPECT_EQ(subpixel->pixels[i * 4 + 2], i * 4);
    EXPECT_EQ(subpixel->pixels[i * 4 + 3], 0);
  }
}

TEST(RasterSynthesis, EmboldenedCoverageExceedsThePlainGlyph) {
  Fixture f;
  const FontId plain = f.font("DejaVu Sans");
  const FontId bold = f.font("DejaVu Sans", 700);
  ASSERT_TRUE(f.text->face_of(bold)->embolden);
  const GlyphId h = f.glyph(plain, U'H');
  for (std::uint8_t kind : {0, 1}) {
    const int stride = kind == 0 ? 1 : 4;
    auto a = *f.text->rasterize_glyph(params_for(plain, h, 14, kind));
    auto b = *f.text->rasterize_glyph(params_for(bold, h, 14, kind));
    EXPECT_GT(coverage_sum(b, stride), coverage_sum(a, stride) * 11 / 10) << int(kind);
  }
}

TEST(RasterSynthesis, SkewMovesTheTopRowsRight) {
  Fixture f;
  const FontId plain = f.font("DejaVu Sans");
  const FontId slanted = f.font("DejaVu Sans", 400, FontStyle::Italic);
  ASSERT_TRUE(f.text->face_of(slanted)->skew.has_value());
  const GlyphId l = f.glyph(plain, U'l');
  auto a = *f.text->rasterize_glyph(params_for(plain, l, 28, 0));
  auto b = *f.text->rasterize_glyph(params_for(slanted, l, 28, 0));
  const double top_shift = centroid_x(b, 1, 0, 0, 3) - centroid_x(a, 1, 0, 0, 3);
  const double bottom_shift = centroid_x(b, 1, 0, b.height - 3, 3) - centroid_x(a, 1, 0, a.height - 3, 3);
  EXPECT_GT(top_shift, 4.0);
  EXPECT_LT(std::fabs(bottom_shift), 1.0);
}

TEST(RasterPlacement, EachVariantMovesAQuarterDevicePixelAtEveryScale) {
  Fixture f;
  const FontId sans = f.font("DejaVu Sans");
  // Round glyphs: a straight stem's centroid moves in steps as its edges
  // cross pixel borders, a round outline's follows the shift.
  const GlyphId o = f.glyph(sans, U'o');
  for (float scale : {1.0f, 2.0f}) {
    double previous = 0;
    for (std::uint8_t variant = 0; variant < 4; ++variant) {
      auto raster = f.text->rasterize_glyph(params_for(sans, o, 14, 0, scale, variant));
      ASSERT_TRUE(raster.has_value());
      const double centre = centroid_x(*raster);
      if (variant > 0) {
        EXPECT_NEAR(centre - previous, 0.25, 0.05) << "scale " << scale << " variant " << int(variant);
      }
      previous = centre;
    }
  }
}

// Counts what the text system asks of the rasterizer.
class CountingRasterizer : public GlyphRasterizer {
 public:
  explicit CountingRasterizer(std::atomic<int>& paint_keys) : inner_(make_builtin_rasterizer()), paint_keys_(paint_keys) {}
  bool supports_color_format(ColorFormat format) const override { return inner_->supports_color_format(format); }
  GlyphPaintKey paint_key(const GlyphPaintRequest& request) const override {
    ++paint_keys_;
    return inner_->paint_key(request);
  }
  std::expected<GlyphRaster, text_system::TextError> rasterize(const RasterFace& face,
                                                               const GlyphRasterParams& params) override {
    return inner_->rasterize(face, params);
  }
  bool is_available() const override { return true; }

 private:
  std::unique_ptr<GlyphRasterizer> inner_;
  std::atomic<int>& paint_keys_;
};

TEST(PaintKeys, ChannelsRoundHalfAwayFromZeroAndClamp) {
  Fixture f;
  const FontId sans = f.font("DejaVu Sans");
  const GlyphId a = f.glyph(sans, U'a');
  struct Case {
    float channel;
    std::uint8_t byte;
  };
  for (Case c : {Case{1.5f, 255}, Case{-0.2f, 0}, Case{0.5f, 128}, Case{1.0f, 255}, Case{0.0f, 0}, Case{0.3f, 77}}) {
    GlyphPaintRequest request{{c.channel, 0, 0, 1}, sans, a, 2, 0};
    const GlyphPaintKey key = f.text->glyph_paint_key(request);
    EXPECT_EQ(key.color[0], c.byte) << c.channel;
    EXPECT_EQ(key.paint_style, 2);
    EXPECT_EQ(key.raster_kind, 2);
    EXPECT_EQ(key.color_glyph, 0);
  }
  for (std::uint8_t kind : {0, 1}) {
    GlyphPaintRequest request{{0.3f, 0.6f, 0.9f, 1}, sans, a, kind, 0};
    const GlyphPaintKey key = f.text->glyph_paint_key(request);
    EXPECT_EQ(key, (GlyphPaintKey{0, kind, 0, {0, 0, 0, 0}}));
  }
}

TEST(PaintKeys, TheCacheForgetsTheFirstKeyAtThe257th) {
  std::atomic<int> asked{0};
  auto text = text_system_with({kDejaVu / "DejaVuSans.ttf"});
  text->with_rasterizer(std::make_unique<CountingRasterizer>(asked));
  const FontId sans = *text->resolve_font(family("DejaVu Sans"));
  auto request = [&](int i) {
    GlyphPaintRequest r{{i / 1000.0f, 0, 0, 1}, sans, GlyphId{68}, 2, 0};
    return text->glyph_paint_key(r);
  };
  for (int i = 0; i < 256; ++i) (void)request(i);
  EXPECT_EQ(asked.load(), 256);
  (void)request(1);
  EXPECT_EQ(asked.load(), 256) << "a hit";
  (void)request(256);  // the 257th evicts key 0
  EXPECT_EQ(asked.load(), 257);
  (void)request(1);
  EXPECT_EQ(asked.load(), 257) << "key 1 stays";
  (void)request(0);
  EXPECT_EQ(asked.load(), 258) << "key 0 was evicted";
}

}  // namespace
}  // namespace zeph::text
