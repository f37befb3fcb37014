// The first pixels in an X window: a plain xcb window on Xvfb, the GPU context
// chosen for it, one frame presented and read back from the X server.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "quarn_base/log.hpp"
#include "zeph/gpu/gles.hpp"
#include "zeph_gpu_renderer/context.hpp"

namespace zeph_gpu_renderer::test {
namespace {

namespace gpu = zeph::gpu;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// An Xvfb of this test's own, on the display number it picks itself.
// TODO(test kit): use the shared Xvfb fixture and window capture once they land.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      // Above the standard descriptors, which are pointed at /dev/null below.
      int ready = fcntl(fds[1], F_DUPFD, 10);
      std::string fd = std::to_string(ready);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    close(fds[1]);
    // The server writes the number and then a line feed, separately: the
    // pipe stays open until the line feed is in, or the server dies of EPIPE.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct Window {
  xcb_window_t id = 0;
  xcb_visualid_t visual = 0;
  std::uint8_t depth = 0;
};

std::vector<std::string>& records() {
  static std::vector<std::string> lines;
  return lines;
}

void capture_log(const quarn_base::log::Record& record) {
  if (record.target == "zeph_gpu_renderer::context") records().emplace_back(record.message);
}

class FirstPixelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("LP_NUM_THREADS", "2", 1);
    home = std::filesystem::temp_directory_path() / ("zeph-x11-home-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    unsetenv("QIV_DEVICE_ID");
    quarn_base::log::set_sink(capture_log);
    quarn_base::log::set_max_level(quarn_base::log::Level::Trace);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    // Through the server's socket file: the abstract socket of the same
    // display number may belong to a server in another file-system view.
    std::string path = "/tmp/.X11-unix/X" + server.display().substr(1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    connection = xcb_connect_to_fd(fd, nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection), 0) << path;
    screen_number = 0;
    screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  }

  void TearDown() override {
    if (connection) xcb_disconnect(connection);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }

  // A mapped 64 × 64 window of the given depth with a visual whose masks are 0xff0000, 0xff00, 0xff.
  Window window(std::uint8_t depth) {
    Window made;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !made.visual; xcb_depth_next(&d)) {
      if (d.data->depth != depth) continue;
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff) {
          made.visual = v.data->visual_id;
          break;
        }
    }
    if (!made.visual) return made;
    made.depth = depth;
    xcb_colormap_t colormap = xcb_generate_id(connection);
    xcb_create_colormap(connection, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, made.visual);
    made.id = xcb_generate_id(connection);
    std::uint32_t values[] = {0, screen->black_pixel, colormap};
    xcb_create_window(connection, depth, made.id, screen->root, 0, 0, 64, 64, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      made.visual, XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP, values);
    xcb_map_window(connection, made.id);
    xcb_aux_sync();
    return made;
  }

  void xcb_aux_sync() { free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }

  gpu::WindowHandle handle(const Window& w) {
    return gpu::XcbWindowHandle{connection, screen_number, w.id, w.visual};
  }

  // The window's pixels as the X server has them: B, G, R and (depth 32) A bytes.
  std::vector<std::uint8_t> capture(const Window& w, std::uint16_t size = 64) {
    auto* reply = xcb_get_image_reply(
        connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, w.id, 0, 0, size, size, ~0u), nullptr);
    if (!reply) return {};
    auto* data = xcb_get_image_data(reply);
    std::vector<std::uint8_t> bytes(data, data + xcb_get_image_data_length(reply));
    free(reply);
    return bytes;
  }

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
    xcb_aux_sync();
  }

  std::filesystem::path home;
  Xvfb server;
  xcb_connection_t* connection = nullptr;
  int screen_number = 0;
  xcb_screen_t* screen = nullptr;
};

struct Pixel {
  int r, g, b;
};

Pixel pixel(const std::vector<std::uint8_t>& bgrx, int x, int y, int width = 64) {
  auto i = std::size_t(y * width + x) * 4;
  return {bgrx[i + 2], bgrx[i + 1], bgrx[i]};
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
    ASSERT_EQ(image.size(), 64u * 64u * 4u);
    for (auto [x, y] : {std::pair{0, 0}, {31, 31}, {10, 20}})
      EXPECT_TRUE(near(pixel(image, x, y), {255, 128, 0})) << "quad at (" << x << ", " << y << ")";
    for (auto [x, y] : {std::pair{32, 0}, {0, 32}, {63, 63}, {40, 10}})
      EXPECT_TRUE(near(pixel(image, x, y), {51, 102, 153})) << "clear at (" << x << ", " << y << ")";
    if (depth == 32) {  // opaque: the frame's alpha (0 and 0.5) never reaches the window
      for (std::size_t i = 3; i < image.size(); i += 4) ASSERT_EQ(image[i], 255) << "alpha of byte " << i;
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
  xcb_aux_sync();
  draw_frame(*made, *made->surface, gpu::CompositeAlphaMode::Opaque, gpu::TextureFormat::Bgra8Unorm, false);
  auto image = capture(w, 96);
  ASSERT_EQ(image.size(), 96u * 96u * 4u);
  EXPECT_TRUE(near(pixel(image, 0, 0, 96), {255, 128, 0}));
  EXPECT_TRUE(near(pixel(image, 31, 31, 96), {255, 128, 0}));
  EXPECT_TRUE(near(pixel(image, 32, 32, 96), {51, 102, 153}));
  EXPECT_TRUE(near(pixel(image, 63, 63, 96), {51, 102, 153}));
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
  ASSERT_EQ(image.size(), 64u * 64u * 4u);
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
  xcb_aux_sync();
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
  auto* other = xcb_connect(server.display().c_str(), &other_screen);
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
