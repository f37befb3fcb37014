// A renderer in a plain xcb window on a private Xvfb: frames drawn and
// presented through the window frame helper, a simulated device loss, and
// the recovered renderer's frame read back from the X server. The machine
// has only llvmpipe, so recovery succeeds only through the software retry.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/log.hpp"
#include "foundation_testing/display/image.hpp"
#include "foundation_testing/display/x11_client.hpp"
#include "foundation_testing/display/xvfb.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph_gpu_renderer/renderer/renderer.hpp"

namespace zeph_gpu_renderer::renderer {
namespace {

using foundation_testing::display::Image;

std::vector<std::string>& lines() {
  static std::vector<std::string> kept;
  return kept;
}

void keep_line(const foundation::log::Record& record) {
  lines().push_back(std::string(record.target) + ": " + std::string(record.message));
}

class RendererWindowTest : public foundation_testing::display::XvfbTest {
 protected:
  foundation_testing::display::XvfbOptions xvfb_options() const override { return {.width = 320, .height = 240}; }

  void SetUp() override {
    XvfbTest::SetUp();
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("LP_NUM_THREADS", "2", 1);
    home = std::filesystem::temp_directory_path() / ("zeph-renderer-home-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    unsetenv("QIV_DEVICE_ID");
    lines().clear();
    foundation::log::set_sink(keep_line);
    foundation::log::set_max_level(foundation::log::Level::Info);
    client = std::make_unique<foundation_testing::display::X11Client>(xvfb().display());
  }

  void TearDown() override {
    client.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    XvfbTest::TearDown();
  }

  static zeph::scene::Quad quad(float x, float y, zeph::scene::Hsla color) {
    zeph::scene::Quad q;
    q.bounds = {{x, y}, {60, 40}};
    q.content_mask = {{{0, 0}, {160, 120}}, {}};
    q.background = zeph::scene::Background::solid_color(color);
    return q;
  }

  bool logged(const std::string& line) const { return std::ranges::count(lines(), line) > 0; }

  std::filesystem::path home;
  std::unique_ptr<foundation_testing::display::X11Client> client;
};

TEST_F(RendererWindowTest, DrawsPresentsAndRecoversFromALostDevice) {
  auto* connection = client->connection();
  const auto id = client->create_window(0, 0, 160, 120, 24);
  auto* attributes = xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr);
  ASSERT_TRUE(attributes);
  const zeph::gpu::WindowHandle window = zeph::gpu::XcbWindowHandle{connection, 0, id, attributes->visual};
  std::free(attributes);
  client->sync();

  std::chrono::steady_clock::time_point now{};
  RendererEnvironment environment;
  environment.now = [&] { return now; };
  auto cell = std::make_shared<GpuContextCell>();
  auto made = GpuRenderer::create(cell, window, {{}, 160, 120, false}, std::nullopt, std::nullopt, environment);
  ASSERT_TRUE(made) << made.error().detail;
  auto& renderer = **made;

  zeph::scene::Scene scene;
  scene.insert_primitive(quad(10, 10, {0.0f, 1.0f, 0.5f, 1.0f}));
  scene.insert_primitive(quad(80, 60, {2.0f / 3.0f, 1.0f, 0.5f, 1.0f}));
  scene.finish();
  auto expect_frame = [&] {
    client->sync();
    Image captured = foundation_testing::display::capture_window(*client, id);
    auto rgb = [&](int x, int y) {
      const auto* p = captured.pixel(x, y);
      return std::array<int, 3>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(rgb(30, 30), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(rgb(100, 80), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(rgb(150, 5), (std::array<int, 3>{0, 0, 0}));
  };

  EXPECT_FALSE(draw_window_frame(renderer, window, scene, "test::window"));
  expect_frame();

  renderer.resources()->device->simulate_device_loss();
  EXPECT_TRUE(renderer.device_lost());
  EXPECT_TRUE(draw_window_frame(renderer, window, scene, "test::window"));
  EXPECT_TRUE(logged("test::window: GPU recovery failed, will retry on next frame: waiting for the GPU driver to "
                     "stabilize before recovery"));
  now += std::chrono::milliseconds(350);
  EXPECT_TRUE(draw_window_frame(renderer, window, scene, "test::window"));
  EXPECT_TRUE(logged("zeph_gpu_renderer::renderer::platform: GPU recovery complete"));
  EXPECT_TRUE(logged("zeph_gpu_renderer::renderer::platform: GPU recovery found only software renderers; recreating "
                     "the context on a software renderer"));
  ASSERT_FALSE(renderer.device_lost());

  // The first frame after recovery draws into the new surface.
  EXPECT_FALSE(draw_window_frame(renderer, window, scene, "test::window"));
  expect_frame();
}

}  // namespace
}  // namespace zeph_gpu_renderer::renderer
