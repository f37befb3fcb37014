// Surfaces (RGBA and BT.601 YUV) and the blur passes, on llvmpipe against
// the CPU reference.
#include <cmath>
#include <cstring>

#include "program_fixture.hpp"

namespace zeph_gpu_renderer::renderer::pipelines::test {
namespace {

using zeph::gpu::TextureFormat;

class SurfaceProgram : public ProgramTest {
 protected:
  // Draws one surface with its own uniform record at a dynamic offset.
  std::vector<Pixel> draw_surface(std::uint32_t width, std::uint32_t height, const SurfaceUniforms& uniforms,
                                  std::shared_ptr<zeph::gpu::Texture> plane, std::shared_ptr<zeph::gpu::Texture> chroma) {
    std::vector<std::byte> bytes(256 + sizeof uniforms);
    std::memcpy(bytes.data() + 256, &uniforms, sizeof uniforms);
    auto buffer_ = buffer(zeph::gpu::BufferUsage::Uniform, bytes);
    Draw draw;
    draw.pipeline = pipelines.surfaces;
    draw.group = device->create_bind_group({"surface",
                                            layouts.surfaces,
                                            {{0, zeph::gpu::BufferBinding{buffer_, 0, sizeof(SurfaceUniforms)}},
                                             {1, zeph::gpu::create_view(plane)},
                                             {2, zeph::gpu::create_view(chroma ? chroma : plane)},
                                             {3, nearest_sampler()}}});
    draw.dynamic_offsets = {256};
    return render(width, height, {draw});
  }
};

SurfaceUniforms surface_over(zeph::scene::Bounds bounds, SurfaceColorFormat format) {
  SurfaceUniforms uniforms;
  uniforms.bounds = bounds;
  uniforms.content_mask.bounds = {{0, 0}, {1000, 1000}};
  uniforms.color_format = format;
  return uniforms;
}

// Full-range BT.601, as the surface program converts.
std::array<double, 3> bt601(double y, double cb, double cr) {
  return {y + 1.4020 * (cr - 0.5), y - 0.3441 * (cb - 0.5) - 0.7141 * (cr - 0.5), y + 1.7720 * (cb - 0.5)};
}

TEST_P(SurfaceProgram, YuvColourBarsConvertWithTheBt601Matrix) {
  // White, yellow, cyan, green, magenta, red, blue, black; the middle grey
  // first: Y = Cb = Cr = 0.5.
  const double bars[9][3] = {{0.5, 0.5, 0.5}, {1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                             {1, 0, 1},       {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
  std::vector<std::byte> luma, chroma;
  for (int i = 0; i < 9; ++i) {
    double r = bars[i][0], g = bars[i][1], b = bars[i][2];
    double y = i == 0 ? 0.5 : 0.299 * r + 0.587 * g + 0.114 * b;
    double cb = i == 0 ? 0.5 : (b - y) / 1.772 + 0.5;
    double cr = i == 0 ? 0.5 : (r - y) / 1.402 + 0.5;
    luma.push_back(std::byte(std::lround(y * 255)));
    chroma.push_back(std::byte(std::lround(cb * 255)));
    chroma.push_back(std::byte(std::lround(cr * 255)));
  }
  auto plane = atlas_texture(TextureFormat::R8Unorm, 9, 1, luma);
  auto chroma_plane = atlas_texture(TextureFormat::Rg8Unorm, 9, 1, chroma);
  auto image = draw_surface(9, 1, surface_over({{0, 0}, {9, 1}}, SurfaceColorFormat::Yuv), plane, chroma_plane);
  for (int i = 0; i < 9; ++i) {
    auto rgb = bt601(int(luma[i]) / 255.0, int(chroma[2 * i]) / 255.0, int(chroma[2 * i + 1]) / 255.0);
    ASSERT_TRUE(near_reference(image[i], {rgb[0], rgb[1], rgb[2], 1})) << "bar " << i;
    // The bars themselves come back within the rounding of their 8-bit planes.
    if (i > 0) {
      EXPECT_NEAR(image[i].r, bars[i][0] * 255, 3) << "bar " << i;
      EXPECT_NEAR(image[i].g, bars[i][1] * 255, 3) << "bar " << i;
      EXPECT_NEAR(image[i].b, bars[i][2] * 255, 3) << "bar " << i;
    }
  }
  EXPECT_TRUE(zeph::gpu::test::near(image[0], {128, 128, 128, 255}, 1)) << "mid grey";
}

TEST_P(SurfaceProgram, RgbaSurfaceWithOpacityAndFadeIsPremultipliedBlend) {
  std::vector<std::byte> texels;
  for (int i = 0; i < 16 * 8; ++i)
    for (int value : {200, 100 + i % 50, 40, 220}) texels.push_back(std::byte(value));
  auto plane = atlas_texture(TextureFormat::Rgba8Unorm, 16, 8, texels);
  auto uniforms = surface_over({{0, 0}, {16, 8}}, SurfaceColorFormat::Rgba);
  uniforms.opacity = 0.5f;
  uniforms.content_mask.bounds = {{0, 0}, {12, 8}};
  uniforms.content_mask.fade_out.right = 4;
  auto image = draw_surface(16, 8, uniforms, plane, nullptr);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 16; ++x) {
      const auto* t = &texels[(y * 16 + x) * 4];
      double factor = 0.5 * reference::mask_factor({x + 0.5, y + 0.5}, uniforms.content_mask);
      std::array<double, 4> expected;
      for (int c = 0; c < 4; ++c) expected[c] = int(t[c]) / 255.0 * factor;
      ASSERT_TRUE(near_reference(at(image, 16, x, y), expected)) << x << ", " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, SurfaceProgram, ::testing::Values(Variant::Storage, Variant::DataTexture),
                         variant_name);

class BlurProgram : public ProgramTest {
 protected:
  // One pass of a blur pipeline from `source` into a fresh target.
  std::vector<Pixel> pass(const std::shared_ptr<zeph::gpu::RenderPipeline>& pipeline, const BlurUniforms& uniforms,
                          const std::shared_ptr<zeph::gpu::Texture>& source, std::uint32_t width, std::uint32_t height,
                          std::shared_ptr<zeph::gpu::Sampler> sampler = nullptr,
                          std::shared_ptr<zeph::gpu::Texture> into = nullptr) {
    std::vector<std::byte> bytes(256 + sizeof uniforms);
    std::memcpy(bytes.data() + 256, &uniforms, sizeof uniforms);
    auto buffer_ = buffer(zeph::gpu::BufferUsage::Uniform, bytes);
    Draw draw;
    draw.pipeline = pipeline;
    draw.vertex_count = pipeline->descriptor().topology == zeph::gpu::PrimitiveTopology::TriangleList ? 3 : 4;
    draw.group = cache.get(*device, layouts, {buffer_, zeph::gpu::create_view(source), sampler ? sampler : nearest_sampler()}, 1);
    draw.dynamic_offsets = {256};
    return render(width, height, {draw}, false, std::nullopt, into);
  }

  BlurBindGroups cache;
};

std::vector<std::byte> bytes_of(const std::vector<Pixel>& image) {
  std::vector<std::byte> bytes;
  for (const auto& p : image)
    for (int v : {p.r, p.g, p.b, p.a}) bytes.push_back(std::byte(v));
  return bytes;
}

TEST_P(BlurProgram, OneBrightPixelKeepsItsEnergyThroughBothPasses) {
  const std::uint32_t size = 33;
  std::vector<std::byte> texels(size * size * 4, std::byte{0});
  for (int c = 0; c < 4; ++c) texels[(16 * size + 16) * 4 + c] = std::byte{255};
  auto source = atlas_texture(TextureFormat::Rgba8Unorm, size, size, texels);
  BlurUniforms uniforms;
  // Few, wide enough taps: 8-bit rounding between the passes loses the
  // faint tails of longer kernels, which is storage, not the weights.
  uniforms.standard_deviation = 1.2f;
  uniforms.sample_count = 2;
  uniforms.sample_step = 1;
  uniforms.direction[0] = 1.0f / size;
  auto horizontal = pass(pipelines.blur, uniforms, source, size, size);
  // Against the reference of one pass: normalised Gaussian weights.
  std::vector<double> weights;
  double total = 0;
  for (int i = 0; i <= 2; ++i) {
    weights.push_back(reference::gaussian(i, 1.2));
    total += i == 0 ? weights.back() : 2 * weights.back();
  }
  for (int x = 10; x <= 22; ++x) {
    int distance = std::abs(x - 16);
    double expected = distance <= 2 ? weights[distance] / total : 0;
    ASSERT_TRUE(near_reference(at(horizontal, size, x, 16), {expected, expected, expected, expected})) << x;
  }
  uniforms.direction[0] = 0;
  uniforms.direction[1] = 1.0f / size;
  auto first = atlas_texture(TextureFormat::Rgba8Unorm, size, size, bytes_of(horizontal));
  auto both = pass(pipelines.blur, uniforms, first, size, size);
  double energy = 0;
  for (const auto& p : both) energy += p.r;
  EXPECT_NEAR(energy, 255, 255 * 0.01);
  // The second pass against the reference of the first pass's stored pixels.
  for (int y = 12; y <= 20; ++y) {
    double expected = 0;
    for (int i = -2; i <= 2; ++i) expected += at(horizontal, size, 16, y + i).r / 255.0 * weights[std::abs(i)] / total;
    ASSERT_TRUE(near_reference(at(both, size, 16, y), {expected, expected, expected, expected})) << y;
  }
}

TEST_P(BlurProgram, WeightsAreNormalisedByATotalOfAtLeastTheFloor) {
  // A deviation so wide that the centre weight alone is below the floor:
  // the result is the source scaled by total / 0.00001 instead of the source.
  std::vector<std::byte> texels(4 * 4 * 4, std::byte{200});
  auto source = atlas_texture(TextureFormat::Rgba8Unorm, 4, 4, texels);
  BlurUniforms uniforms;
  uniforms.standard_deviation = 1e6f;
  uniforms.sample_count = 0;
  uniforms.sample_step = 1;
  auto image = pass(pipelines.blur, uniforms, source, 4, 4);
  double scale = reference::gaussian(0, 1e6) / 0.00001;
  ASSERT_LT(scale, 1);
  EXPECT_TRUE(near_reference(at(image, 4, 1, 1), {200 / 255.0 * scale, 200 / 255.0 * scale, 200 / 255.0 * scale,
                                                  200 / 255.0 * scale}));
  // An ordinary deviation keeps a flat source as it is.
  uniforms.standard_deviation = 2;
  uniforms.sample_count = 1;
  uniforms.direction[0] = 0.25f;
  auto flat = pass(pipelines.blur, uniforms, source, 4, 4);
  EXPECT_TRUE(zeph::gpu::test::near(at(flat, 4, 1, 1), {200, 200, 200, 200}, 1));
}

TEST_P(BlurProgram, DownsampleCopiesOrHalvesAndClampsToTheSourceEdge) {
  // Source texels hold their column × 40 in red and row × 40 in green.
  std::vector<std::byte> texels;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      for (int value : {x * 40, y * 40, 0, 255}) texels.push_back(std::byte(value));
  auto source = atlas_texture(TextureFormat::Rgba8Unorm, 6, 6, texels);
  BlurUniforms uniforms;
  uniforms.downsample_mode = DownsampleMode::Copy;
  auto copy = pass(pipelines.blur_downsample, uniforms, source, 6, 6);
  for (std::uint32_t i = 0; i < 36; ++i)
    ASSERT_EQ(copy[i], (Pixel{int(i % 6) * 40, int(i / 6) * 40, 0, 255})) << i;

  // Half resolution into a target larger than its logical 3 × 3: fragments
  // past it stay on the source's last texel, even through a repeating sampler.
  uniforms.downsample_mode = DownsampleMode::HalfResolution;
  uniforms.source_size[0] = uniforms.source_size[1] = 6;
  uniforms.target_size[0] = uniforms.target_size[1] = 3;
  auto repeat = device->create_sampler({"repeat", zeph::gpu::AddressMode::Repeat, zeph::gpu::AddressMode::Repeat,
                                        zeph::gpu::FilterMode::Nearest, zeph::gpu::FilterMode::Nearest});
  auto half = pass(pipelines.blur_downsample, uniforms, source, 5, 5, repeat);
  auto column = [](std::uint32_t x) {
    // (x + 0.5) / 3 of the source, at most 5.5 / 6 of it.
    double coordinate = std::min((x + 0.5) / 3.0, 5.5 / 6.0);
    return int(std::floor(coordinate * 6)) * 40;
  };
  for (std::uint32_t y = 0; y < 5; ++y)
    for (std::uint32_t x = 0; x < 5; ++x)
      ASSERT_EQ(at(half, 5, x, y), (Pixel{column(x), column(y), 0, 255})) << x << ", " << y;
  EXPECT_EQ(at(half, 5, 4, 4), (Pixel{200, 200, 0, 255}));
}

TEST_P(BlurProgram, CompositeClipsToTheMaskAndTheRoundedBounds) {
  std::vector<std::byte> texels;
  for (int i = 0; i < 32 * 32; ++i)
    for (int value : {90, 180, 30, 200}) texels.push_back(std::byte(value));
  auto blurred = atlas_texture(TextureFormat::Rgba8Unorm, 32, 32, texels);
  for (auto clip : {BlurCompositeClip::None, BlurCompositeClip::RoundedBounds}) {
    SCOPED_TRACE(clip == BlurCompositeClip::None ? "None" : "RoundedBounds");
    BlurUniforms uniforms;
    uniforms.bounds = {{2, 3}, {26, 24}};
    uniforms.content_mask = {{0, 0}, {24, 32}};
    uniforms.corner_radii = {8, 2, 5, 0};
    uniforms.opacity = 0.75f;
    uniforms.composite_clip = clip;
    uniforms.target_size[0] = uniforms.target_size[1] = 32;
    auto image = pass(pipelines.blur_composite, uniforms, blurred, 32, 32);
    for (std::uint32_t y = 0; y < 32; ++y)
      for (std::uint32_t x = 0; x < 32; ++x) {
        reference::Vec2 p{x + 0.5, y + 0.5};
        zeph::scene::ContentMask mask{uniforms.content_mask, {}};
        double factor = 0;
        if (reference::rasterized(p, uniforms.bounds) && reference::inside_mask(p, mask))
          factor = 0.75 * (clip == BlurCompositeClip::None
                               ? 1.0
                               : reference::coverage(reference::rounded_distance(p, uniforms.bounds, uniforms.corner_radii)));
        ASSERT_TRUE(near_reference(at(image, 32, x, y), {90 / 255.0 * factor, 180 / 255.0 * factor, 30 / 255.0 * factor,
                                                          200 / 255.0 * factor}))
            << x << ", " << y;
      }
  }
}

TEST_P(BlurProgram, BindGroupCacheIsReusedUntilTheTargetSetChanges) {
  auto source = atlas_texture(TextureFormat::Rgba8Unorm, 4, 4, std::vector<std::byte>(64));
  auto uniforms = device->create_buffer({"filter_uniforms", 1024, zeph::gpu::BufferUsage::Uniform});
  auto view = zeph::gpu::create_view(source);
  auto sampler = linear_sampler();
  BlurBindGroups groups;
  auto before = zeph::gpu::creation_counts().bind_groups;
  auto first = groups.get(*device, layouts, {uniforms, view, sampler}, 7);
  auto again = groups.get(*device, layouts, {uniforms, view, sampler}, 7);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first->label(), "blur");
  EXPECT_EQ(zeph::gpu::creation_counts().bind_groups, before + 1);
  auto other_view = zeph::gpu::create_view(source);
  groups.get(*device, layouts, {uniforms, other_view, sampler}, 7);
  EXPECT_EQ(zeph::gpu::creation_counts().bind_groups, before + 2) << "another source, another group";
  EXPECT_EQ(groups.size(), 2u);
  auto rebuilt = groups.get(*device, layouts, {uniforms, view, sampler}, 8);
  EXPECT_NE(rebuilt, first);
  EXPECT_EQ(zeph::gpu::creation_counts().bind_groups, before + 3);
  EXPECT_EQ(groups.size(), 1u) << "the new target set emptied the cache";
  const auto* range = std::get_if<zeph::gpu::BufferBinding>(&rebuilt->entry(0)->resource);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->size, 112u);
}

INSTANTIATE_TEST_SUITE_P(Variants, BlurProgram, ::testing::Values(Variant::Storage, Variant::DataTexture),
                         variant_name);

using TexturedBindGroupDeathTest = ProgramTest;

TEST_P(TexturedBindGroupDeathTest, PlainInstanceLayoutIsAProgrammingError) {
  // The GL driver runs threads of its own: the child starts afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto atlas = atlas_texture(TextureFormat::R8Unorm, 1, 1, std::vector<std::byte>(1));
  auto records = buffer(zeph::gpu::BufferUsage::Storage, std::vector<std::byte>(128));
  for (auto kind : {LayoutKind::Instances, LayoutKind::Surfaces, LayoutKind::Blur})
    EXPECT_DEATH(textured_instances_bind_group(*device, layouts, kind, zeph::gpu::BufferBinding{records},
                                               zeph::gpu::create_view(atlas), nearest_sampler()),
                 std::string(layout_kind_name(kind)) + " does not use a textured instance layout");
  auto group = textured_instances_bind_group(*device, layouts, LayoutKind::MonochromeSprites,
                                             zeph::gpu::BufferBinding{records}, zeph::gpu::create_view(atlas),
                                             nearest_sampler());
  EXPECT_EQ(group->label(), "textured_instances");
  EXPECT_TRUE(group->is_valid());
}

INSTANTIATE_TEST_SUITE_P(Variants, TexturedBindGroupDeathTest, ::testing::Values(Variant::Storage), variant_name);

}  // namespace
}  // namespace zeph_gpu_renderer::renderer::pipelines::test
