// The first pixels in an X window: a plain xcb window on a private Xvfb, the
// GPU context chosen for it, one frame presented and read back from the X server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/log.hpp"
#include "foundation_testing/display/image.hpp"
#include "foundation_testing/display/x11_client.hpp"
#include "foundation_testing/display/xvfb.hpp"
#include "zeph/gpu/gles.hpp"
#include "zeph_gpu_renderer/context.hpp"

namespace zeph_gpu_renderer::test {
namespace {

namespace gpu = zeph::gpu;
using foundation_testing::display::Image;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Window {
  xcb_window_t id = 0;
  xcb_visualid_t visual = 0;
};

std::vector<std::string>& records() {
  static std::vector<std::string> lines;
  return lines;
}

void capture_log(const foundation::log::Record& record) {
  if (record.target == "zeph_gpu_renderer::context") records().emplace_back(record.message);
}

class FirstPixelsTest : public foundation_testing::display::XvfbTest {
 protected:
  foundation_testing::display::XvfbOptions xvfb_options() const override { return {.width = 320, .height = 240}; }

  void SetUp() override {
    XvfbTest::SetUp();
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("LP_NUM_THREADS", "2", 1);
    home = std::filesystem::temp_directory_path() / ("zeph-x11-home-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    unsetenv("QIV_DEVICE_ID");
    foundation::log::set_sink(capture_log);
    foundation::log::set_max_level(foundation::log::Level::Trace);
    client = std::make_unique<foundation_testing::display::X11Client>(xvfb().display());
    connection = client->connection();
  }

  void TearDown() override {
    client.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    XvfbTest::TearDown();
  }

  // A mapped 64 × 64 window of depth 24 (the root visual) or 32 (an ARGB visual).
  Window window(int depth) {
    Window made;
    made.id = client->create_window(0, 0, 64, 64, depth);
    auto* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, made.id), nullptr);
    if (attributes) made.visual = attributes->visual;
    std::free(attributes);
    client->sync();
    return made;
  }

  gpu::WindowHandle handle(const Window& w) { return gpu::XcbWindowHandle{connection, 0, w.id, w.visual}; }

  Image capture(const Window& w) { return foundation_testing::display::capture_window(*client, w.id); }

  // Clears to (0.2, 0.4, 0.6) and draws an orange quad over the top-left
  // quarter; configures the surface to 64 × 64 first unless told not to.
  void draw_frame(const context::GpuContext& context, gpu::Surface& surface, gpu::CompositeAlphaMode alpha,
                  gpu::TextureFormat format, bool configure = true) {
    auto& device = context.device;
    device->push_error_scope(gpu::ErrorFilter::Validation);
    if (configure)
      surface.configure(device, {gpu::TextureUsage::RenderAttachment, format, 64, 64, gpu::PresentMode::Fifo, 2, alpha, {}});
    auto shaders = device->create_shader_module({"checkpoint",
                                                 {{"vs_main", gpu::ShaderStageKind::Vertex, R"(#version 310 es
void main() {
  vec2 unit = vec2(float(gl_VertexID & 1), float((gl_VertexID & 2) >> 1));
  gl_Position = vec4(unit.x - 1.0, 1.0 - unit.y, 0.0, 1.0);
  gl_Position.y = -gl_Position.y;
})"},
                                                  {"fs_main", gpu::ShaderStageKind::Fragment, R"(#version 310 es
precision highp float;
layout(location = 0) out vec4 color;
void main() { color = vec4(1.0, 0.5, 0.0, 0.5); })"}}});
    auto pipeline = device->create_render_pipeline({"quads", device->create_pipeline_layout({"empty", {}}),
                                                    {shaders, "vs_main"}, {shaders, "fs_main"}, {{format}}});
    auto frame = surface.get_current_texture();
    ASSERT_EQ(frame.status, gpu::SurfaceStatus::Success);
    auto encoder = device->create_command_encoder("frame");
    {
      auto pass = encoder.begin_render_pass({"frame", {gpu::create_view(frame.texture), nullptr, gpu::Color{0.2, 0.4, 0.6, 0.0}}});
      pass.set_pipeline(pipeline);
      pass.draw(4);
    }
    std::vector<gpu::CommandBuffer> buffers;
    buffers.push_back(encoder.finish());
    device->queue().submit(std::move(buffers));
    surface.present();
    auto error = device->pop_error_scope();
    ASSERT_FALSE(error) << error->message;
    client->sync();
  }

  std::filesystem::path home;
  std::unique_ptr<foundation_testing::display::X11Client> client;
  xcb_connection_t* connection = nullptr;
};

struct Pixel {
  int r, g, b;
};

Pixel pixel(const Image& image, int x, int y) {
  const auto* p = image.pixel(x, y);
  return {p[0], p[1], p[2]};
}

::testing::AssertionResult near(Pixel actual, Pixel expected) {
  if (std::abs(actual.r - expected.r) <= 2 && std::abs(actual.g - expected.g) <= 2 && std::abs(actual.b - expected.b) <= 2)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << actual.r << ", " << actual.g << ", " << actual.b << ") is not ("
                                       << expected.r << ", " << expected.g << ", " << expected.b << ")";
}

TEST_F(FirstPixelsTest, AFrameReachesPlainWindowsOfDepth24And32) {
  for (std::uint8_t depth : {24, 32}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    records().clear();
    auto w = window(depth);
    ASSERT_NE(w.visual, 0u) << "no visual of depth " << int(depth);
    auto made = context::create_context("a GPU context for the window", std::nullopt, handle(w), std::nullopt, false,
                                        std::nullopt);
    ASSERT_TRUE(made) << made.error().text() << "\n" << ::testing::PrintToString(records());
    EXPECT_EQ(made->backend, context::ContextBackend::Gl);
    EXPECT_TRUE(made->instance_storage_buffers);
    EXPECT_TRUE(made->dual_source_blending);
    EXPECT_EQ(made->atlas_color_format, gpu::TextureFormat::Bgra8Unorm);
    EXPECT_THAT(records(), Contains("Found 1 GPU adapter(s):"));
    EXPECT_THAT(records(), Contains(StartsWith("Testing adapter: llvmpipe")));
    EXPECT_THAT(records(), Contains(HasSubstr("(Gl)...")));
    EXPECT_THAT(records(), Contains(StartsWith("Adapter passed surface configuration test: llvmpipe")));
    EXPECT_THAT(records(), Contains(StartsWith("Selected GPU adapter: llvmpipe")));

    auto capabilities = context::check_surface_compatibility(*made, *made->surface);
    ASSERT_TRUE(capabilities);
    EXPECT_EQ(capabilities->formats.front(), gpu::TextureFormat::Bgra8Unorm);
    bool has_alpha = depth == 32;
    EXPECT_EQ(capabilities->alpha_modes.size(), has_alpha ? 2u : 1u);

    draw_frame(*made, *made->surface, gpu::CompositeAlphaMode::Opaque, gpu::TextureFormat::Bgra8Unorm);
    auto image = capture(w);
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(image.height, 64);
    foundation_testing::display::expect_matches_golden(image, "first_pixels_depth" + std::to_string(depth));
    for (auto [x, y] : {std::pair{0, 0}, {31, 31}, {10, 20}})
      EXPECT_TRUE(near(pixel(image, x, y), {255, 128, 0})) << "quad at (" << x << ", " << y << ")";
    for (auto [x, y] : {std::pair{32, 0}, {0, 32}, {63, 63}, {40, 10}})
      EXPECT_TRUE(near(pixel(image, x, y), {51, 102, 153})) << "clear at (" << x << ", " << y << ")";
    if (depth == 32) {  // opaque: the frame's alpha (0 and 0.5) never reaches the window
      for (std::size_t i = 3; i < image.rgba.size(); i += 4) ASSERT_EQ(image.rgba[i], 255) << "alpha of byte " << i;
    }

    // A second window shares the context: its surface is checked, no second device is made.
    auto devices = gpu::creation_counts().devices;
    auto second = window(depth);
    auto surface = made->instance->create_surface(handle(second));
    ASSERT_TRUE(surface) << surface.error();
    EXPECT_TRUE(context::check_surface_compatibility(*made, **surface));
    draw_frame(*made, **surface, gpu::CompositeAlphaMode::Opaque, gpu::TextureFormat::Bgra8Unorm);
    EXPECT_TRUE(near(pixel(capture(second), 5, 5), {255, 128, 0}));
    EXPECT_EQ(gpu::creation_counts().devices, devices);
  }
}

TEST_F(FirstPixelsTest, AWindowGrownSinceConfigureShowsTheFrameOneToOneAtItsTopLeft) {
  auto w = window(24);
  auto made = context::create_context("a GPU context for the window", std::nullopt, handle(w), std::nullopt, false,
                                      std::nullopt);
  ASSERT_TRUE(made) << made.error().text();
  draw_frame(*made, *made->surface, gpu::CompositeAlphaMode::Opaque, gpu::TextureFormat::Bgra8Unorm);
  const std::uint32_t size[] = {96, 96};
  xcb_configure_window(connection, w.id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  client->sync();
  draw_frame(*made, *made->surface, gpu::CompositeAlphaMode::Opaque, gpu::TextureFormat::Bgra8Unorm, false);
  auto image = capture(w);
  ASSERT_EQ(image.width, 96);
  EXPECT_TRUE(near(pixel(image, 0, 0), {255, 128, 0}));
  EXPECT_TRUE(near(pixel(image, 31, 31), {255, 128, 0}));
  EXPECT_TRUE(near(pixel(image, 32, 32), {51, 102, 153}));
  EXPECT_TRUE(near(pixel(image, 63, 63), {51, 102, 153}));
}

TEST_F(FirstPixelsTest, AContextMadeAgainForTheSameWindowOutlivesTheOldOne) {
  // As after a lost device: the new context is made while the old one still exists, then the old one goes.
  auto w = window(24);
  auto create = [&] {
    return context::create_context("a GPU context for the window", std::nullopt, handle(w), std::nullopt, false,
                                   std::nullopt);
  };
  auto old_context = create();
  ASSERT_TRUE(old_context) << old_context.error().text();
  draw_frame(*old_context, *old_context->surface, gpu::CompositeAlphaMode::Opaque, gpu::TextureFormat::Bgra8Unorm);
  old_context->device->simulate_device_loss();
  auto new_context = create();
  ASSERT_TRUE(new_context) << new_context.error().text();
  old_context = std::unexpected(context::NativeBackendFallbackError{});
  draw_frame(*new_context, *new_context->surface, gpu::CompositeAlphaMode::Opaque, gpu::TextureFormat::Rgba8Unorm);
  auto image = capture(w);
  ASSERT_EQ(image.width, 64);
  EXPECT_TRUE(near(pixel(image, 5, 5), {255, 128, 0}));
  EXPECT_TRUE(near(pixel(image, 50, 50), {51, 102, 153}));
}

TEST_F(FirstPixelsTest, PresentingAfterTheWindowIsDestroyedNeitherCrashesNorRaisesErrors) {
  // Mesa's software driver never reports the surface lost; what matters is that nothing breaks.
  auto w = window(24);
  auto made = context::create_context("a GPU context for the window", std::nullopt, handle(w), std::nullopt, false,
                                      std::nullopt);
  ASSERT_TRUE(made) << made.error().text();
  draw_frame(*made, *made->surface, gpu::CompositeAlphaMode::Opaque, gpu::TextureFormat::Bgra8Unorm);
  xcb_destroy_window(connection, w.id);
  client->sync();
  made->device->push_error_scope(gpu::ErrorFilter::Validation);
  for (int i = 0; i < 3; ++i) {
    auto frame = made->surface->get_current_texture();
    EXPECT_TRUE(frame.status == gpu::SurfaceStatus::Success || frame.status == gpu::SurfaceStatus::Lost);
    made->surface->present();
  }
  EXPECT_FALSE(made->device->pop_error_scope());
  EXPECT_FALSE(made->last_error->take());
  EXPECT_FALSE(made->device_lost->load());
}

TEST_F(FirstPixelsTest, AnInstanceDrawsToOneXConnectionOnly) {
  auto w = window(24);
  auto instance = gpu::gles::create_instance();
  ASSERT_TRUE(instance);
  auto first = (*instance)->create_surface(handle(w));
  ASSERT_TRUE(first) << first.error();
  // A second connection to the same server is a second native display.
  int other_screen = 0;
  auto* other = xcb_connect(xvfb().display().c_str(), &other_screen);
  auto refused = (*instance)->create_surface(gpu::XcbWindowHandle{other, other_screen, w.id, w.visual});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the GL instance already draws to another X connection");
  xcb_disconnect(other);
  EXPECT_EQ((*instance)->create_surface(gpu::XcbWindowHandle{nullptr, 0, w.id, w.visual}).error(),
            "the window has no X connection");
  EXPECT_EQ((*instance)->create_surface(gpu::XcbWindowHandle{connection, 0, 0, w.visual}).error(),
            "the window id is zero");

  // An instance whose device was made without a window keeps to that.
  auto offscreen = gpu::gles::create_instance();
  auto adapter = (*offscreen)->enumerate_adapters().front();
  ASSERT_TRUE(adapter->request_device({"offscreen", gpu::Feature::None, adapter->limits()}));
  auto late = (*offscreen)->create_surface(handle(w));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "the GL instance already made a device without a window");
}

TEST_F(FirstPixelsTest, AConfigurationTheSurfaceCannotTakeFailsInsideItsScope) {
  auto w = window(24);
  auto made = context::create_context("a GPU context for the window", std::nullopt, handle(w), std::nullopt, false,
                                      std::nullopt);
  ASSERT_TRUE(made) << made.error().text();
  struct Case {
    gpu::SurfaceConfiguration configuration;
    const char* message;
  };
  for (const auto& c : {
           Case{{gpu::TextureUsage::RenderAttachment, gpu::TextureFormat::Rgba32Uint, 64, 64},
                "format Rgba32Uint is not supported by this surface"},
           Case{{gpu::TextureUsage::RenderAttachment, gpu::TextureFormat::Bgra8Unorm, 64, 64, gpu::PresentMode::Fifo, 2,
                 gpu::CompositeAlphaMode::PreMultiplied},
                "alpha mode PreMultiplied is not supported by this surface"},
           Case{{gpu::TextureUsage::RenderAttachment, gpu::TextureFormat::Bgra8Unorm, 0, 64}, "size 0x64 is outside"},
       }) {
    made->device->push_error_scope(gpu::ErrorFilter::Validation);
    made->surface->configure(made->device, c.configuration);
    auto error = made->device->pop_error_scope();
    ASSERT_TRUE(error) << c.message;
    EXPECT_THAT(error->message, HasSubstr(c.message));
  }
  EXPECT_FALSE(made->last_error->take());
}

TEST_F(FirstPixelsTest, CapabilityOverridesChooseTheWeakerPaths) {
  struct Case {
    const char* name;
    gpu::gles::CapabilityOverrides overrides;
    bool storage, dual;
    gpu::TextureFormat atlas;
    const char* warning;
  };
  for (const auto& c : {
           Case{"no vertex storage", {.no_vertex_storage = true}, false, false, gpu::TextureFormat::Bgra8Unorm,
                "Dual-source blending not available on this GPU. Subpixel text antialiasing will be disabled."},
           Case{"no dual source", {.no_dual_source = true}, true, false, gpu::TextureFormat::Bgra8Unorm,
                "Dual-source blending not available on this GPU. Subpixel text antialiasing will be disabled."},
           Case{"no Bgra8 usage", {.no_bgra8_usage = true}, true, true, gpu::TextureFormat::Rgba8Unorm,
                "does not support Bgra8Unorm atlas textures with usages COPY_DST | TEXTURE_BINDING; falling back to "
                "Rgba8Unorm atlas textures."},
       }) {
    SCOPED_TRACE(c.name);
    records().clear();
    auto w = window(24);
    auto factory = [&](context::ContextBackend backend)
        -> std::expected<std::shared_ptr<gpu::Instance>, std::string> {
      if (backend == context::ContextBackend::Vulkan) return std::unexpected(std::string(context::vulkan_not_built_text));
      return gpu::gles::create_instance({c.overrides});
    };
    auto made = context::create_context("a GPU context for the window", std::nullopt, handle(w), std::nullopt, false,
                                        std::nullopt, factory);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(made->instance_storage_buffers, c.storage);
    EXPECT_EQ(made->dual_source_blending, c.dual);
    EXPECT_EQ(made->atlas_color_format, c.atlas);
    EXPECT_THAT(records(), Contains(HasSubstr(c.warning)));
    EXPECT_EQ(made->device->limits().max_storage_buffers_per_shader_stage,
              c.storage ? gpu::Limits::portable_baseline().max_storage_buffers_per_shader_stage : 0u);
    auto format = made->surface->capabilities(*made->adapter).formats.front();
    EXPECT_EQ(format, c.atlas);  // without Bgra8 the window's format falls back too
    draw_frame(*made, *made->surface, gpu::CompositeAlphaMode::Opaque, format);
    EXPECT_TRUE(near(pixel(capture(w), 3, 3), {255, 128, 0}));
  }
}

}  // namespace
}  // namespace zeph_gpu_renderer::test
