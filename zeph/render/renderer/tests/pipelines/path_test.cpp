// Paths: coverage from curve coordinates rasterized into the path texture,
// and the composite that samples the resolved texture.
#include <cmath>

#include "program_fixture.hpp"

namespace zeph_gpu_renderer::renderer::pipelines::test {
namespace {

using zeph::scene::Background;
using zeph::scene::Hsla;

const Hsla teal{0.5f, 0.8f, 0.4f, 0.9f};

PathRasterizationVertex corner(float x, float y, float u, float v, zeph::scene::Bounds bounds, Hsla color = teal) {
  PathRasterizationVertex vertex;
  vertex.xy_position = {x, y};
  vertex.curve_position = {u, v};
  vertex.color = Background::solid_color(color);
  vertex.bounds = bounds;
  return vertex;
}

Draw triangles(std::shared_ptr<zeph::gpu::RenderPipeline> pipeline, const std::vector<PathRasterizationVertex>& vertices) {
  auto draw = records_draw(std::move(pipeline), vertices);
  draw.one_vertex_per_record = true;
  return draw;
}

// Barycentric weights of `p` in the triangle (a, b, c).
std::array<double, 3> barycentric(reference::Vec2 p, reference::Vec2 a, reference::Vec2 b, reference::Vec2 c) {
  double det = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
  double wa = ((b.y - c.y) * (p.x - c.x) + (c.x - b.x) * (p.y - c.y)) / det;
  double wb = ((c.y - a.y) * (p.x - c.x) + (a.x - c.x) * (p.y - c.y)) / det;
  return {wa, wb, 1 - wa - wb};
}

class PathProgram : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // One sample, so the coverage shows in the pixels without a resolve.
    single_sample = make_pipelines(zeph::gpu::CompositeAlphaMode::Opaque, true, 1);
  }
  Pipelines single_sample;
};

TEST_P(PathProgram, SolidTrianglesFillCompletelyInsideTheirBounds) {
  zeph::scene::Bounds bounds{{0, 0}, {20, 32}};
  // Two triangles covering 0..32 × 0..32; the bounds cut them at x = 20.
  std::vector<PathRasterizationVertex> vertices = {corner(0, 0, 0, 1, bounds),  corner(32, 0, 0, 1, bounds),
                                                   corner(0, 32, 0, 1, bounds), corner(32, 0, 0, 1, bounds),
                                                   corner(32, 32, 0, 1, bounds), corner(0, 32, 0, 1, bounds)};
  auto image = render(32, 32, {triangles(single_sample.path_rasterization, vertices)});
  auto color = reference::from_hsla(teal);
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 32; ++x) {
      std::array<double, 4> expected = x < 20 ? std::array<double, 4>{color.r * color.a, color.g * color.a,
                                                                        color.b * color.a, color.a}
                                              : std::array<double, 4>{0, 0, 0, 0};
      ASSERT_TRUE(near_reference(at(image, 32, x, y), expected)) << x << ", " << y;
    }
}

TEST_P(PathProgram, QuadraticCurveEdgeFollowsUSquaredEqualsV) {
  const reference::Vec2 a{2, 30}, b{16, 2}, c{30, 30};
  zeph::scene::Bounds bounds{{0, 0}, {32, 32}};
  Hsla white{0, 0, 1, 1};
  std::vector<PathRasterizationVertex> vertices = {corner(float(a.x), float(a.y), 0, 0, bounds, white),
                                                   corner(float(b.x), float(b.y), 0.5f, 0, bounds, white),
                                                   corner(float(c.x), float(c.y), 1, 1, bounds, white)};
  auto image = render(32, 32, {triangles(single_sample.path_rasterization, vertices)});
  // u and v are affine in x and y, so their derivatives are the same everywhere.
  auto uv = [&](reference::Vec2 p) {
    auto w = barycentric(p, a, b, c);
    return reference::Vec2{w[1] * 0.5 + w[2], w[2]};
  };
  auto origin = uv({0, 0});
  auto along_x = uv({1, 0}), along_y = uv({0, 1});
  double du_dx = along_x.x - origin.x, dv_dx = along_x.y - origin.y;
  double du_dy = along_y.x - origin.x, dv_dy = along_y.y - origin.y;
  int partial = 0;
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 32; ++x) {
      reference::Vec2 p{x + 0.5, y + 0.5};
      auto w = barycentric(p, a, b, c);
      bool inside_triangle = w[0] >= 0 && w[1] >= 0 && w[2] >= 0;
      auto pixel = at(image, 32, x, y);
      if (!inside_triangle) continue;
      auto [u, v] = uv(p);
      double distance = (u * u - v) / std::hypot(2 * u * du_dx - dv_dx, 2 * u * du_dy - dv_dy);
      double expected = reference::coverage(distance);
      ASSERT_NEAR(pixel.a, expected * 255, 1.0) << x << ", " << y;
      // The antialiased band is one pixel wide around the curve.
      if (pixel.a > 0 && pixel.a < 255) {
        ++partial;
        EXPECT_LE(std::abs(distance), 0.5 + 1e-3) << x << ", " << y;
      }
    }
  EXPECT_GT(partial, 10);
}

TEST_P(PathProgram, CompositeSamplesTheResolvedTextureAtViewportPosition) {
  // Rasterize with four samples into the multisampled path texture, resolve,
  // and composite a part of it.
  zeph::scene::Bounds bounds{{0, 0}, {32, 32}};
  std::vector<PathRasterizationVertex> vertices = {corner(1, 1, 0, 1, bounds), corner(31, 4, 0, 1, bounds),
                                                   corner(6, 29, 0, 1, bounds)};
  auto multisampled = target(32, 32, zeph::gpu::TextureFormat::Rgba8Unorm, 4);
  auto resolved = target(32, 32);
  render_resolved(32, 32, triangles(pipelines.path_rasterization, vertices), multisampled, resolved);
  auto path_pixels = pixels(resolved);
  int edge = 0;
  for (const auto& p : path_pixels) edge += p.a > 0 && p.a < 255;
  EXPECT_GT(edge, 10) << "four samples give partial coverage along the edges";

  PathSprite sprite{{{8, 4}, {20, 20}}};
  auto draw = records_draw(pipelines.paths, std::vector{sprite}, LayoutKind::TexturedInstances);
  draw.texture = zeph::gpu::create_view(resolved);
  draw.sampler = linear_sampler();
  auto image = render(32, 32, {draw});
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 32; ++x) {
      bool inside = x >= 8 && x < 28 && y >= 4 && y < 24;
      auto expected = inside ? at(path_pixels, 32, x, y) : Pixel{0, 0, 0, 0};
      ASSERT_TRUE(zeph::gpu::test::near(at(image, 32, x, y), expected, 1)) << x << ", " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, PathProgram, ::testing::Values(Variant::Storage, Variant::DataTexture),
                         variant_name);

}  // namespace
}  // namespace zeph_gpu_renderer::renderer::pipelines::test
