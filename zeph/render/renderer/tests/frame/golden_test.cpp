// Checkpoint: the all-primitives scene drawn by the frame encoder at two
// sizes in both instance modes, compared with each other and with the
// committed goldens (tolerance 2; UPDATE_GOLDEN=1 rewrites them), with exact
// probes of what each primitive must look like; and the same frame drawn by a
// renderer before and after a lost device.
#include <chrono>

#include "foundation_testing/display/image.hpp"
#include "golden_image.hpp"
#include "frame_fixture.hpp"
#include "log_lines.hpp"
#include "offscreen_surface.hpp"
#include "zeph_gpu_renderer/renderer/renderer.hpp"

namespace zeph_gpu_renderer::renderer::frame::test {
namespace {

using L = AllPrimitivesLayout;
using foundation_testing::display::Image;


bool in_subpixel_text(std::uint32_t x, std::uint32_t y) {
  return x >= L::subpixel_x && x < L::subpixel_x + 160 && y >= L::subpixel_y && y < L::subpixel_y + 16;
}

class AllPrimitives : public FrameTest {
 protected:
  std::vector<Pixel> draw_in(InstanceMode mode, std::uint32_t w, std::uint32_t h) {
    make_resources(mode);
    resize(w, h);
    scene::Scene s;
    paint_all_primitives(s, *sprite_atlas, *device);
    s.finish();
    EXPECT_TRUE(frame(s));
    return image();
  }

  void probe(const std::vector<Pixel>& p, std::uint32_t w) {
    auto px = [&](int x, int y) { return at(p, w, std::uint32_t(x), std::uint32_t(y)); };
    const Pixel clear{0, 0, 0, 0}, blue{0, 0, 255, 255}, red{255, 0, 0, 255}, white{255, 255, 255, 255};
    // Rounded corners leave the corner transparent.
    EXPECT_EQ(px(L::rounded_x + 1, L::rounded_y + 1), clear);
    EXPECT_TRUE(near(px(L::rounded_x + 50, L::rounded_y + 30), {46, 184, 46, 255}));
    // Border and fill.
    EXPECT_TRUE(near(px(L::bordered_x + 2, L::bordered_y + 30), blue));
    EXPECT_TRUE(near(px(L::bordered_x + 50, L::bordered_y + 30), white));
    // A dashed border: dashes and gaps along the top edge, nothing inside.
    int dash = 0, gap = 0;
    for (int x = L::dashed_x + 20; x < L::dashed_x + 100; ++x) {
      auto q = px(x, L::dashed_y + 1);
      dash += q.r > 200 && q.g < 40 && q.a > 200;
      gap += q.a < 20;
    }
    EXPECT_GT(dash, 20);
    EXPECT_GT(gap, 15);
    EXPECT_EQ(px(L::dashed_x + 60, L::dashed_y + 30), clear);
    // Content-mask clip and fade.
    EXPECT_TRUE(near(px(L::clipped_x + 80, L::clipped_y + 30), {255, 122, 0, 255}));
    EXPECT_EQ(px(L::clipped_x + 110, L::clipped_y + 30), clear);
    EXPECT_EQ(px(L::faded_x + 20, L::faded_y + 30).a, 255);
    EXPECT_NEAR(px(L::faded_x + 100, L::faded_y + 30).a, 128, 8);
    EXPECT_LT(px(L::faded_x + 119, L::faded_y + 30).a, 12);
    // Draw order: the later quad is on top.
    EXPECT_TRUE(near(px(L::order_x + 60, L::order_y + 40), blue));
    EXPECT_TRUE(near(px(L::order_x + 10, L::order_y + 10), red));
    // Grayscale text keeps its channels equal; subpixel text does not.
    int colour_fringes = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        auto g = px(L::grayscale_x + x, L::grayscale_y + y);
        EXPECT_LE(std::abs(g.r - g.b), 2);
        auto s = px(L::subpixel_x + x, L::subpixel_y + y);
        colour_fringes += std::abs(s.r - s.b) > 100;
      }
    EXPECT_TRUE(near(px(L::grayscale_x + 8, L::grayscale_y + 8), white));
    EXPECT_GT(colour_fringes, 4);
    // The backdrop blur mixes the stripes inside and leaves them sharp outside.
    auto mixed = px(L::stripes_x + 100, L::stripes_y + 60);
    EXPECT_GT(mixed.r, 60);
    EXPECT_GT(mixed.b, 60);
    EXPECT_TRUE(near(px(L::stripes_x + 5, L::stripes_y + 5), red));
    // Path fill.
    EXPECT_TRUE(near(px(80, 340), {163, 34, 195, 255}));
    EXPECT_TRUE(near(px(165, 380), {46, 184, 46, 255}));
    // The blurred group: solid in the middle, soft at its edge.
    EXPECT_TRUE(near(px(L::group_x + 90, L::group_y + 60), {255, 255, 0, 255}, 2));
    auto edge = px(L::group_x + 30, L::group_y + 60);
    EXPECT_GT(edge.a, 40);
    EXPECT_LT(edge.a, 215);
  }
};

TEST_P(AllPrimitives, MatchesTheGoldensInBothModesAtTwoSizes) {
  for (auto [w, h] : {std::pair{640u, 480u}, std::pair{800u, 600u}}) {
    SCOPED_TRACE(zeph::gpu::format("{} x {}", w, h));
    auto storage_image = draw_in(InstanceMode::Storage, w, h);
    auto data_texture_image = draw_in(InstanceMode::DataTexture, w, h);
    ASSERT_EQ(storage_image.size(), data_texture_image.size());
    // Without storage buffers there is no dual-source blending, so subpixel
    // text is drawn as grayscale there; everything else is alike.
    std::size_t differing = 0;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        if (!in_subpixel_text(x, y) && !near(at(storage_image, w, x, y), at(data_texture_image, w, x, y), 2)) ++differing;
    EXPECT_EQ(differing, 0u);
    probe(storage_image, w);
    foundation_testing::display::expect_matches_golden(to_image(storage_image, w, h),
                                                       zeph::gpu::format("all_primitives_{}x{}", w, h));
  }
}

INSTANTIATE_TEST_SUITE_P(BothModes, AllPrimitives, ::testing::Values(InstanceMode::Storage), mode_name);

// ----- the same frame through a renderer, across a lost device ----------------------------------

TEST(AllPrimitivesRenderer, DrawsTheGoldenBeforeAndAfterALostDevice) {
  zeph::gpu::test::use_software_gpu_environment();
  renderer::test::capture_log();
  auto real = zeph::gpu::gles::create_instance();
  ASSERT_TRUE(real);
  std::shared_ptr<renderer::test::OffscreenInstance> instance;
  std::chrono::steady_clock::time_point now{};
  RendererEnvironment environment;
  environment.instances =
      [&](context::ContextBackend backend) -> std::expected<std::shared_ptr<zeph::gpu::Instance>, std::string> {
    if (backend == context::ContextBackend::Vulkan) return std::unexpected(std::string("no Vulkan here"));
    instance = std::make_shared<renderer::test::OffscreenInstance>(*real);
    return instance;
  };
  environment.now = [&] { return now; };
  auto cell = std::make_shared<GpuContextCell>();
  zeph::gpu::WindowHandle window = zeph::gpu::XcbWindowHandle{};
  auto made = GpuRenderer::create(cell, window, {{}, 640, 480, false}, std::nullopt, std::nullopt, environment);
  ASSERT_TRUE(made) << made.error().detail;
  auto& renderer = **made;

  auto draw_and_capture = [&] {
    scene::Scene s;
    paint_all_primitives(s, *renderer.sprite_atlas(), *renderer.resources()->device);
    s.finish();
    EXPECT_TRUE(renderer.draw(s));
    auto bytes = renderer.resources()->device->read_texture(instance->surface->texture);
    Image image(640, 480);
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
      image.rgba[i] = std::uint8_t(bytes[i + 2]);
      image.rgba[i + 1] = std::uint8_t(bytes[i + 1]);
      image.rgba[i + 2] = std::uint8_t(bytes[i]);
      image.rgba[i + 3] = std::uint8_t(bytes[i + 3]);
    }
    return image;
  };
  ASSERT_EQ(renderer.surface_configuration().format, zeph::gpu::TextureFormat::Bgra8Unorm);
  foundation_testing::display::expect_matches_golden(draw_and_capture(), "all_primitives_640x480");

  renderer.resources()->device->simulate_device_loss();
  ASSERT_TRUE(renderer.device_lost());
  ASSERT_FALSE(renderer.recover(window));
  now += std::chrono::milliseconds(350);
  ASSERT_TRUE(renderer.recover(window));
  foundation_testing::display::expect_matches_golden(draw_and_capture(), "all_primitives_640x480");
}

}  // namespace
}  // namespace zeph_gpu_renderer::renderer::frame::test
