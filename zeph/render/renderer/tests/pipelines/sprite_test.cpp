// Sprites and text: monochrome coverage with the gamma and contrast
// correction, subpixel coverage through dual-source blending, and colour
// images, on llvmpipe against the CPU reference.
#include "program_fixture.hpp"

namespace zeph_gpu_renderer::renderer::pipelines::test {
namespace {

using zeph::gpu::TextureFormat;
using zeph::scene::Hsla;
using zeph::scene::MonochromeSprite;
using zeph::scene::PolychromeSprite;
using zeph::scene::SubpixelSprite;

// A 16 × 16 tile whose texel (x, y) holds the coverage 16 y + x, so one
// sprite shows every 8-bit coverage value, texel centre on pixel centre.
std::vector<std::byte> coverage_ramp() {
  std::vector<std::byte> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = std::byte(i);
  return bytes;
}

template <typename Sprite>
Sprite glyph_sprite(Hsla color, zeph::scene::Bounds bounds, int tile_width, int tile_height) {
  Sprite sprite;
  sprite.bounds = bounds;
  sprite.content_mask.bounds = {{0, 0}, {1000, 1000}};
  sprite.color = color;
  sprite.tile.bounds = {{0, 0}, {tile_width, tile_height}};
  return sprite;
}

class SpriteProgram : public ProgramTest {};

TEST_P(SpriteProgram, MonochromeCoverageRampFollowsTheCorrectionFormula) {
  auto atlas = atlas_texture(TextureFormat::R8Unorm, 16, 16, coverage_ramp());
  struct Case {
    const char* gamma;
    float contrast;
  };
  const Case cases[] = {{"1.0", 1.0f}, {"1.8", 1.0f}, {"2.2", 1.0f}, {"1.0", 0.5f}, {"1.8", 0.5f}, {"2.2", 0.5f}};
  for (const auto& c : cases)
    for (float lightness : {0.0f, 1.0f}) {
      SCOPED_TRACE(testing::Message() << "gamma " << c.gamma << ", contrast " << c.contrast << ", lightness "
                                      << lightness);
      auto font = font_rasterization_uniforms(c.gamma, nullptr, nullptr);
      font.grayscale_enhanced_contrast = c.contrast;
      auto sprite = glyph_sprite<MonochromeSprite>({0, 0, lightness, 1}, {{0, 0}, {16, 16}}, 16, 16);
      auto draw = records_draw(pipelines.monochrome_sprites, std::vector{sprite}, LayoutKind::MonochromeSprites);
      draw.texture = zeph::gpu::create_view(atlas);
      draw.sampler = nearest_sampler();
      auto image = render(16, 16, {draw}, false, font);
      for (int value = 0; value < 256; ++value) {
        double corrected = reference::text_coverage(value / 255.0, lightness, c.contrast, font.gamma_ratios);
        ASSERT_TRUE(near_reference(at(image, 16, value % 16, value / 16),
                                   {lightness * corrected, lightness * corrected, lightness * corrected, corrected}))
            << "coverage " << value;
      }
    }
}

TEST_P(SpriteProgram, MonochromeSpriteIsTransformedAndClipped) {
  std::vector<std::byte> full(64, std::byte{255});
  auto atlas = atlas_texture(TextureFormat::R8Unorm, 8, 8, full);
  auto sprite = glyph_sprite<MonochromeSprite>({0, 0, 0, 1}, {{2, 2}, {8, 8}}, 8, 8);
  // Twice as wide, moved 4 px right: covers x 8 .. 24, y 2 .. 10.
  sprite.transformation.rotation_scale[0][0] = 2;
  sprite.transformation.translation[0] = 4;
  sprite.content_mask.bounds = {{0, 0}, {20, 32}};
  auto draw = records_draw(pipelines.monochrome_sprites, std::vector{sprite}, LayoutKind::MonochromeSprites);
  draw.texture = zeph::gpu::create_view(atlas);
  draw.sampler = nearest_sampler();
  auto image = render(32, 16, {draw});
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 32; ++x) {
      bool covered = x >= 8 && x < 20 && y >= 2 && y < 10;
      ASSERT_EQ(at(image, 32, x, y).a, covered ? 255 : 0) << x << ", " << y;
    }
}

TEST_P(SpriteProgram, PolychromeGrayscaleOpacityAndRoundedCorners) {
  // Texels: a colour that changes along x and y.
  std::vector<std::byte> texels;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x)
      for (int value : {x * 10, y * 10, 200 - x * 4, 255 - y * 2}) texels.push_back(std::byte(value));
  auto atlas = atlas_texture(TextureFormat::Rgba8Unorm, 24, 24, texels);
  struct Case {
    bool grayscale;
    float opacity;
    float radius;
  };
  for (auto c : {Case{false, 1.0f, 0}, Case{true, 1.0f, 0}, Case{false, 0.5f, 0}, Case{true, 0.75f, 8}}) {
    SCOPED_TRACE(testing::Message() << "grayscale " << c.grayscale << ", opacity " << c.opacity << ", radius "
                                    << c.radius);
    PolychromeSprite sprite;
    sprite.bounds = {{4, 4}, {24, 24}};
    sprite.content_mask.bounds = {{0, 0}, {1000, 1000}};
    sprite.grayscale = c.grayscale ? 1 : 0;
    sprite.opacity = c.opacity;
    sprite.corner_radii = {c.radius, c.radius, c.radius, c.radius};
    sprite.tile.bounds = {{0, 0}, {24, 24}};
    auto draw = records_draw(pipelines.polychrome_sprites, std::vector{sprite}, LayoutKind::TexturedInstances);
    draw.texture = zeph::gpu::create_view(atlas);
    draw.sampler = nearest_sampler();
    auto image = render(32, 32, {draw});
    for (std::uint32_t y = 4; y < 28; ++y)
      for (std::uint32_t x = 4; x < 28; ++x) {
        const auto* t = &texels[((y - 4) * 24 + (x - 4)) * 4];
        reference::Rgba color{int(t[0]) / 255.0, int(t[1]) / 255.0, int(t[2]) / 255.0, int(t[3]) / 255.0};
        if (c.grayscale) {
          double luma = 0.2126 * color.r + 0.7152 * color.g + 0.0722 * color.b;
          color = {luma, luma, luma, color.a};
        }
        double coverage = reference::coverage(reference::rounded_distance({x + 0.5, y + 0.5}, sprite.bounds,
                                                                          sprite.corner_radii));
        ASSERT_TRUE(near_reference(at(image, 32, x, y), reference::drawn_over_transparent(color, c.opacity * coverage)))
            << x << ", " << y;
      }
    if (c.radius == 8) {
      EXPECT_EQ(at(image, 32, 4, 4).a, 0) << "top left corner cleared";
      EXPECT_EQ(at(image, 32, 27, 27).a, 0) << "bottom right corner cleared";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, SpriteProgram, ::testing::Values(Variant::Storage, Variant::DataTexture),
                         variant_name);

// The subpixel pipeline exists only with storage buffers.
class SubpixelProgram : public ProgramTest {};

TEST_P(SubpixelProgram, EachChannelBlendsByItsOwnCoverageAndAlphaIsKept) {
  ASSERT_TRUE(pipelines.subpixel_sprites);
  // One texel per pixel: red, green and blue coverage differ in every texel.
  std::vector<std::byte> texels;
  for (int i = 0; i < 16; ++i)
    for (int value : {i * 16, 255 - i * 16, (i * 53) % 256, 255}) texels.push_back(std::byte(value));
  auto atlas = atlas_texture(TextureFormat::Rgba8Unorm, 16, 1, texels);
  // The destination: an opaque-ish quad first.
  zeph::scene::Quad under;
  under.bounds = {{0, 0}, {16, 1}};
  under.content_mask.bounds = {{0, 0}, {16, 1}};
  under.background = zeph::scene::Background::solid_color({0.55f, 0.6f, 0.4f, 0.8f});
  auto destination = render(16, 1, {records_draw(pipelines.quads, std::vector{under})});
  for (bool bgr : {false, true}) {
    SCOPED_TRACE(bgr ? "blue, green, red" : "red, green, blue");
    auto font = font_rasterization_uniforms("1.8", nullptr, nullptr);
    font.uses_blue_green_red_subpixel_order = bgr ? ShaderBool::Enabled : ShaderBool::Disabled;
    Hsla text{0.1f, 0.7f, 0.3f, 0.9f};
    auto sprite = glyph_sprite<SubpixelSprite>(text, {{0, 0}, {16, 1}}, 16, 1);
    auto draw = records_draw(pipelines.subpixel_sprites, std::vector{sprite}, LayoutKind::SubpixelSprites);
    draw.texture = zeph::gpu::create_view(atlas);
    draw.sampler = nearest_sampler();
    auto image = render(16, 1, {records_draw(pipelines.quads, std::vector{under}), draw}, false, font);
    auto color = reference::from_hsla(text);
    double luma = 0.30 * color.r + 0.59 * color.g + 0.11 * color.b;
    double k = font.subpixel_enhanced_contrast * reference::saturate(4 * (0.75 - luma));
    for (std::uint32_t x = 0; x < 16; ++x) {
      const auto* t = &texels[x * 4];
      double coverage[3] = {int(t[0]) / 255.0, int(t[1]) / 255.0, int(t[2]) / 255.0};
      if (bgr) std::swap(coverage[0], coverage[2]);
      const double rgb[3] = {color.r, color.g, color.b};
      const int dst[3] = {destination[x].r, destination[x].g, destination[x].b};
      std::array<double, 4> expected;
      for (int ch = 0; ch < 3; ++ch) {
        // The contrast factor is the luma's; the gamma rows weigh each channel by its own component.
        double a = coverage[ch];
        double enhanced = a * (k + 1) / (a * k + 1);
        const auto& g = font.gamma_ratios;
        double corrected =
            enhanced + enhanced * (1 - enhanced) * ((rgb[ch] * g[0] + g[1]) * enhanced + (rgb[ch] * g[2] + g[3]));
        double factor = color.a * corrected;
        expected[ch] = rgb[ch] * factor + dst[ch] / 255.0 * (1 - factor);
      }
      expected[3] = destination[x].a / 255.0;
      ASSERT_TRUE(near_reference(image[x], expected)) << "texel " << x;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, SubpixelProgram, ::testing::Values(Variant::Storage), variant_name);

}  // namespace
}  // namespace zeph_gpu_renderer::renderer::pipelines::test
