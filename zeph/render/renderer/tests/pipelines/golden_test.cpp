// Two 256 × 256 scenes drawn by every program, compared with committed
// goldens (tolerance 2; UPDATE_GOLDEN=1 rewrites them) and drawn pixel for
// pixel alike by the storage and the data-texture variants.
#include <cmath>
#include <cstring>

#include "program_fixture.hpp"
#include "foundation_testing/display/image.hpp"
#include "golden_image.hpp"

namespace zeph_gpu_renderer::renderer::pipelines::test {
namespace {

using zeph::gpu::TextureFormat;
using zeph::scene::Background;
using zeph::scene::BackgroundTag;
using zeph::scene::ColorSpace;
using zeph::scene::Hsla;


zeph::scene::ContentMask everywhere() {
  return {{{0, 0}, {256, 256}}, {}};
}

class GoldenScene : public ProgramTest {
 protected:
  std::vector<Pixel> rectangles() {
    std::vector<zeph::scene::Shadow> shadows;
    for (int i = 0; i < 3; ++i) {
      zeph::scene::Shadow s;
      s.bounds = {{16.0f + i * 80, 16}, {56, 40}};
      s.blur_radius = float(i * 4);
      s.corner_radii = {float(i * 6), float(i * 6), float(i * 6), float(i * 6)};
      s.content_mask = everywhere();
      s.color = Background::solid_color({0.7f, 0.5f, 0.2f, 0.6f});
      shadows.push_back(s);
    }
    std::vector<zeph::scene::Quad> quads;
    auto quad = [&](float x, float y, float w, float h) -> zeph::scene::Quad& {
      zeph::scene::Quad q;
      q.bounds = {{x, y}, {w, h}};
      q.content_mask = everywhere();
      q.background = Background::solid_color({0.58f, 0.7f, 0.55f, 1.0f});
      quads.push_back(q);
      return quads.back();
    };
    quad(16, 16, 56, 40);
    auto& rounded = quad(96, 16, 56, 40);
    rounded.corner_radii = {4, 4, 4, 4};
    rounded.border_widths = zeph::scene::Edges::all(2);
    rounded.border_color = Background::solid_color({0.0f, 0.0f, 0.1f, 1.0f});
    auto& dashed = quad(176, 16, 56, 40);
    dashed.corner_radii = {12, 12, 12, 12};
    dashed.border_widths = zeph::scene::Edges::all(3);
    dashed.border_style = zeph::scene::BorderStyle::Dashed;
    dashed.border_dashed_length = 2;
    dashed.border_dashed_gap = 1;
    dashed.border_color = Background::solid_color({0.95f, 0.8f, 0.5f, 1.0f});
    for (int i = 0; i < 4; ++i) {
      auto& g = quad(16.0f + i * 60, 80, 48, 64);
      g.background.tag = BackgroundTag::LinearGradient;
      g.background.color_space = i % 2 ? ColorSpace::Oklab : ColorSpace::Srgb;
      g.background.gradient_angle_or_pattern_height = float(i * 60);
      g.background.colors[0] = {{0.0f, 0.9f, 0.5f, 1.0f}, 0.1f};
      g.background.colors[1] = {{0.6f, 0.9f, 0.5f, 1.0f}, 0.9f};
      g.corner_radii = {float(i * 4), 0, float(i * 4), 0};
    }
    auto& slash = quad(16, 160, 104, 40);
    slash.background.tag = BackgroundTag::PatternSlash;
    slash.background.solid = {0.1f, 0.6f, 0.4f, 1.0f};
    slash.background.gradient_angle_or_pattern_height = 3.0f * 255.0f * 65535.0f + 4.0f * 255.0f;
    auto& checker = quad(136, 160, 104, 40);
    checker.background.tag = BackgroundTag::Checkerboard;
    checker.background.solid = {0.0f, 0.0f, 0.3f, 1.0f};
    checker.background.gradient_angle_or_pattern_height = 8;
    checker.content_mask.fade_out.right = 40;
    checker.content_mask.bounds = {{0, 0}, {240, 256}};
    std::vector<zeph::scene::Underline> lines;
    for (int i = 0; i < 3; ++i) {
      zeph::scene::Underline u;
      u.bounds = {{16, 216.0f + i * 12}, {224, i == 0 ? 2.0f : 8.0f}};
      u.content_mask = everywhere();
      u.color = {0.9f, 0.7f, 0.4f, 1.0f};
      u.thickness = float(i + 1);
      u.wavy = i > 0;
      lines.push_back(u);
    }
    return render(256, 256,
                  {records_draw(pipelines.shadows, shadows), records_draw(pipelines.quads, quads),
                   records_draw(pipelines.underlines, lines)});
  }

  std::vector<Pixel> sprites_paths_surfaces_blur() {
    // Path triangles rasterized with four samples and resolved first.
    zeph::scene::Bounds path_bounds{{0, 0}, {256, 128}};
    std::vector<PathRasterizationVertex> vertices;
    auto vertex = [&](float x, float y, float u, float v) {
      PathRasterizationVertex p;
      p.xy_position = {x, y};
      p.curve_position = {u, v};
      p.color = Background::solid_color({0.35f, 0.8f, 0.45f, 1.0f});
      p.bounds = path_bounds;
      vertices.push_back(p);
    };
    vertex(136, 16, 0, 1), vertex(240, 40, 0, 1), vertex(150, 110, 0, 1);
    vertex(136, 16, 0, 0), vertex(190, 0, 0.5f, 0), vertex(240, 40, 1, 1);
    auto multisampled = target(256, 256, TextureFormat::Rgba8Unorm, 4);
    auto resolved = target(256, 256);
    Draw rasterize = records_draw(pipelines.path_rasterization, vertices);
    rasterize.one_vertex_per_record = true;
    render_resolved(256, 256, rasterize, multisampled, resolved);

    std::vector<std::byte> ramp(64 * 64);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) ramp[y * 64 + x] = std::byte(std::min(255, (x + y) * 2));
    auto glyphs = atlas_texture(TextureFormat::R8Unorm, 64, 64, ramp);
    zeph::scene::MonochromeSprite glyph;
    glyph.bounds = {{16, 16}, {64, 64}};
    glyph.content_mask = everywhere();
    glyph.color = {0.6f, 0.8f, 0.3f, 1.0f};
    glyph.tile.bounds = {{0, 0}, {64, 64}};
    auto monochrome = records_draw(pipelines.monochrome_sprites, std::vector{glyph}, LayoutKind::MonochromeSprites);
    monochrome.texture = zeph::gpu::create_view(glyphs);
    monochrome.sampler = linear_sampler();

    std::vector<std::byte> picture;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        for (int v : {x * 8, y * 8, 255 - x * 4, 255}) picture.push_back(std::byte(v));
    auto colours = atlas_texture(TextureFormat::Rgba8Unorm, 32, 32, picture);
    std::vector<zeph::scene::PolychromeSprite> images(2);
    for (int i = 0; i < 2; ++i) {
      images[i].bounds = {{16.0f + i * 48, 88}, {32, 32}};
      images[i].content_mask = everywhere();
      images[i].corner_radii = {8, 8, 8, 8};
      images[i].grayscale = i;
      images[i].opacity = 1.0f - i * 0.25f;
      images[i].tile.bounds = {{0, 0}, {32, 32}};
    }
    auto polychrome = records_draw(pipelines.polychrome_sprites, images, LayoutKind::TexturedInstances);
    polychrome.texture = zeph::gpu::create_view(colours);
    polychrome.sampler = nearest_sampler();

    PathSprite path_sprite{path_bounds};
    auto composite = records_draw(pipelines.paths, std::vector{path_sprite}, LayoutKind::TexturedInstances);
    composite.texture = zeph::gpu::create_view(resolved);
    composite.sampler = linear_sampler();

    // A YUV surface and a blurred copy of the colour picture, composited with rounded bounds.
    std::vector<std::byte> luma(64 * 64), chroma(32 * 32 * 2);
    for (int i = 0; i < 64 * 64; ++i) luma[i] = std::byte((i % 64) * 4);
    for (int i = 0; i < 32 * 32; ++i) chroma[2 * i] = std::byte((i % 32) * 8), chroma[2 * i + 1] = std::byte(255 - (i / 32) * 8);
    auto y_plane = atlas_texture(TextureFormat::R8Unorm, 64, 64, luma);
    auto c_plane = atlas_texture(TextureFormat::Rg8Unorm, 32, 32, chroma);
    SurfaceUniforms surface;
    surface.bounds = {{16, 144}, {96, 96}};
    surface.content_mask = everywhere();
    surface.color_format = SurfaceColorFormat::Yuv;
    std::vector<std::byte> uniform_bytes(512);
    std::memcpy(uniform_bytes.data(), &surface, sizeof surface);
    BlurUniforms blur;
    blur.bounds = {{136, 144}, {96, 96}};
    blur.content_mask = {{0, 0}, {256, 256}};
    blur.corner_radii = {24, 24, 24, 24};
    blur.opacity = 1;
    blur.composite_clip = BlurCompositeClip::RoundedBounds;
    blur.target_size[0] = blur.target_size[1] = 256;
    std::memcpy(uniform_bytes.data() + 256, &blur, sizeof blur);
    auto uniforms = buffer(zeph::gpu::BufferUsage::Uniform, uniform_bytes);

    // The blurred picture: the colour picture spread over a 256 × 256 texture by one Gaussian pass.
    std::vector<std::byte> spread(256 * 256 * 4, std::byte{0});
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 96; ++x)
        for (int c = 0; c < 4; ++c) spread[((144 + y) * 256 + 136 + x) * 4 + c] = picture[((y / 3) * 32 + x / 3) * 4 + c];
    auto unblurred = atlas_texture(TextureFormat::Rgba8Unorm, 256, 256, spread);
    BlurUniforms gaussian;
    gaussian.standard_deviation = 3;
    gaussian.sample_count = 8;
    gaussian.sample_step = 1;
    gaussian.direction[0] = 1.0f / 256;
    std::vector<std::byte> gaussian_bytes(256);
    std::memcpy(gaussian_bytes.data(), &gaussian, sizeof gaussian);
    auto blurred = target(256, 256);
    Draw horizontal;
    horizontal.pipeline = pipelines.blur;
    horizontal.vertex_count = 3;
    horizontal.group = device->create_bind_group(
        {"blur",
         layouts.blur,
         {{0, zeph::gpu::BufferBinding{buffer(zeph::gpu::BufferUsage::Uniform, gaussian_bytes), 0, sizeof(BlurUniforms)}},
          {1, zeph::gpu::create_view(unblurred)},
          {2, nearest_sampler()}}});
    horizontal.dynamic_offsets = {0};
    render(256, 256, {horizontal}, false, std::nullopt, blurred);

    Draw yuv;
    yuv.pipeline = pipelines.surfaces;
    yuv.group = device->create_bind_group({"surface",
                                           layouts.surfaces,
                                           {{0, zeph::gpu::BufferBinding{uniforms, 0, sizeof(SurfaceUniforms)}},
                                            {1, zeph::gpu::create_view(y_plane)},
                                            {2, zeph::gpu::create_view(c_plane)},
                                            {3, linear_sampler()}}});
    yuv.dynamic_offsets = {0};
    Draw blur_composite;
    blur_composite.pipeline = pipelines.blur_composite;
    blur_composite.group = device->create_bind_group(
        {"blur",
         layouts.blur,
         {{0, zeph::gpu::BufferBinding{uniforms, 0, sizeof(BlurUniforms)}},
          {1, zeph::gpu::create_view(blurred)},
          {2, nearest_sampler()}}});
    blur_composite.dynamic_offsets = {256};
    return render(256, 256, {composite, monochrome, polychrome, yuv, blur_composite});
  }
};

TEST_P(GoldenScene, RectanglesShadowsAndUnderlines) {
  auto storage_image = rectangles();
  use_variant(Variant::DataTexture);
  auto data_texture_image = rectangles();
  ASSERT_EQ(storage_image.size(), data_texture_image.size());
  for (std::size_t i = 0; i < storage_image.size(); ++i)
    ASSERT_EQ(storage_image[i], data_texture_image[i]) << "pixel " << i << " differs between the variants";
  foundation_testing::display::expect_matches_golden(to_image(storage_image, 256, 256), "rectangles");
}

TEST_P(GoldenScene, SpritesPathsSurfacesAndBlur) {
  auto storage_image = sprites_paths_surfaces_blur();
  use_variant(Variant::DataTexture);
  auto data_texture_image = sprites_paths_surfaces_blur();
  for (std::size_t i = 0; i < storage_image.size(); ++i)
    ASSERT_EQ(storage_image[i], data_texture_image[i]) << "pixel " << i << " differs between the variants";
  foundation_testing::display::expect_matches_golden(to_image(storage_image, 256, 256), "sprites_paths_surfaces_blur");
}

// Each scene draws both variants itself.
INSTANTIATE_TEST_SUITE_P(BothVariants, GoldenScene, ::testing::Values(Variant::Storage), variant_name);

}  // namespace
}  // namespace zeph_gpu_renderer::renderer::pipelines::test
