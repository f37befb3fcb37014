// The renderer's lifecycle on llvmpipe behind an offscreen surface: surface
// configuration, acquisition outcomes, resizes, transparency, the window
// frame helper, device-loss recovery on a scripted clock, and the one
// release of the resource caches.
#include <chrono>

#include "frame_fixture.hpp"
#include "log_lines.hpp"
#include "offscreen_surface.hpp"
#include "zeph_gpu_renderer/renderer/renderer.hpp"

namespace zeph_gpu_renderer::renderer {
namespace {

using namespace std::chrono_literals;
using zeph::gpu::CompositeAlphaMode;
using zeph::gpu::PresentMode;
using zeph::gpu::SurfaceStatus;
using zeph::gpu::TextureFormat;
using test::logged;
using frame::test::quad;

const zeph::scene::Hsla red{0.0f, 1.0f, 0.5f, 1.0f};

// ----- the configuration choice, one table ------------------------------------------------

struct ChoiceCase {
  std::string name;
  zeph::gpu::SurfaceCapabilities capabilities;
  GpuRenderParams params;
  TextureFormat format;
  CompositeAlphaMode transparent, opaque;
  PresentMode present;
  std::uint32_t width, height;
  std::size_t warnings = 0;
};

TEST(SurfaceConfiguration, ChoosesFormatAlphaPresentModeAndSize) {
  using F = TextureFormat;
  using A = CompositeAlphaMode;
  const std::vector<A> both = {A::Opaque, A::PreMultiplied};
  const std::vector<ChoiceCase> cases = {
      {"Bgra8 first", {{F::Rgba8Unorm, F::Bgra8Unorm}, {PresentMode::Fifo}, both}, {{}, 10, 20, false},
       F::Bgra8Unorm, A::PreMultiplied, A::Opaque, PresentMode::Fifo, 10, 20},
      {"else Rgba8", {{F::Rgba8UnormSrgb, F::Rgba8Unorm}, {PresentMode::Fifo}, both}, {{}, 10, 20, true},
       F::Rgba8Unorm, A::PreMultiplied, A::Opaque, PresentMode::Fifo, 10, 20},
      {"else the first non-sRGB", {{F::Rgba8UnormSrgb, F::R8Unorm}, {PresentMode::Fifo}, {A::Inherit}}, {{}, 5, 5, false},
       F::R8Unorm, A::Inherit, A::Inherit, PresentMode::Fifo, 5, 5},
      {"else the first", {{F::Rgba8UnormSrgb}, {PresentMode::Fifo}, {A::PostMultiplied}}, {{}, 5, 5, false},
       F::Rgba8UnormSrgb, A::PostMultiplied, A::PostMultiplied, PresentMode::Fifo, 5, 5},
      {"inherit before the first", {{F::Bgra8Unorm}, {PresentMode::Fifo}, {A::PostMultiplied, A::Inherit}},
       {{}, 5, 5, false}, F::Bgra8Unorm, A::Inherit, A::Inherit, PresentMode::Fifo, 5, 5},
      {"a mode not listed becomes FIFO", {{F::Bgra8Unorm}, {PresentMode::Fifo}, both},
       {PresentMode::Mailbox, 5, 5, false}, F::Bgra8Unorm, A::PreMultiplied, A::Opaque, PresentMode::Fifo, 5, 5},
      {"a listed mode is used", {{F::Bgra8Unorm}, {PresentMode::Fifo, PresentMode::Immediate}, both},
       {PresentMode::Immediate, 5, 5, false}, F::Bgra8Unorm, A::PreMultiplied, A::Opaque, PresentMode::Immediate, 5, 5},
      {"automatic modes are always accepted", {{F::Bgra8Unorm}, {PresentMode::Fifo}, both},
       {PresentMode::AutoNoVsync, 5, 5, false}, F::Bgra8Unorm, A::PreMultiplied, A::Opaque, PresentMode::AutoNoVsync, 5, 5},
      {"0 x 0 is 1 x 1", {{F::Bgra8Unorm}, {PresentMode::Fifo}, both}, {{}, 0, 0, false}, F::Bgra8Unorm,
       A::PreMultiplied, A::Opaque, PresentMode::Fifo, 1, 1},
      {"too wide is clamped with one warning", {{F::Bgra8Unorm}, {PresentMode::Fifo}, both}, {{}, 9000, 9000, false},
       F::Bgra8Unorm, A::PreMultiplied, A::Opaque, PresentMode::Fifo, 8192, 8192, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::capture_log();
    auto choice = choose_surface_configuration(c.capabilities, {}, c.params, 8192);
    ASSERT_TRUE(choice) << choice.error();
    EXPECT_EQ(choice->configuration.format, c.format);
    EXPECT_EQ(choice->transparent_alpha_mode, c.transparent);
    EXPECT_EQ(choice->opaque_alpha_mode, c.opaque);
    EXPECT_EQ(choice->configuration.alpha_mode, c.params.transparent ? c.transparent : c.opaque);
    EXPECT_EQ(choice->configuration.present_mode, c.present);
    EXPECT_EQ(choice->configuration.width, c.width);
    EXPECT_EQ(choice->configuration.height, c.height);
    EXPECT_EQ(choice->configuration.desired_maximum_frame_latency, 2u);
    EXPECT_EQ(test::log_lines().size(), c.warnings);
  }
  EXPECT_EQ(test::logged("warn zeph_gpu_renderer::renderer::target: requested target size (9000, 9000) exceeds maximum "
                         "texture dimension 8192; clamping to (8192, 8192)"),
            1u);

  zeph::gpu::AdapterInfo adapter{"soft", 0x10de, 0x1, zeph::gpu::DeviceType::Cpu, "drv", "1.0", zeph::gpu::Backend::Gl};
  auto no_formats = choose_surface_configuration({{}, {PresentMode::Fifo}, both}, adapter, {}, 8192);
  EXPECT_EQ(no_formats.error(),
            "surface reports no texture formats for adapter AdapterInfo { name: \"soft\", vendor: 4318, device: 1, "
            "device_type: Cpu, driver: \"drv\", driver_info: \"1.0\", backend: Gl }");
  auto no_alpha = choose_surface_configuration({{F::Bgra8Unorm}, {PresentMode::Fifo}, {}}, adapter, {}, 8192);
  EXPECT_TRUE(no_alpha.error().starts_with("surface reports no alpha modes for adapter AdapterInfo { name: \"soft\""));
}

// ----- renderers on an offscreen surface ------------------------------------------------------

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zeph::gpu::test::use_software_gpu_environment();
    test::capture_log();
    auto real = zeph::gpu::gles::create_instance();
    ASSERT_TRUE(real) << real.error();
    real_instance = *real;
    environment.instances = [this](context::ContextBackend backend)
        -> std::expected<std::shared_ptr<zeph::gpu::Instance>, std::string> {
      if (backend == context::ContextBackend::Vulkan) return std::unexpected(std::string("no Vulkan here"));
      if (fail_instances) return std::unexpected(std::string("no instance now"));
      instance = std::make_shared<test::OffscreenInstance>(real_instance);
      return instance;
    };
    environment.now = [this] { return clock; };
    cell = std::make_shared<GpuContextCell>();
  }

  std::unique_ptr<GpuRenderer> make(GpuRenderParams params = {{}, 64, 48, false}) {
    auto made = GpuRenderer::create(cell, window, params, std::nullopt, std::nullopt, environment);
    EXPECT_TRUE(made) << (made ? "" : made.error().detail);
    return made ? std::move(*made) : nullptr;
  }

  zeph::scene::Scene red_square() {
    zeph::scene::Scene s;
    s.insert_primitive(quad(4, 4, 16, 16, red));
    s.finish();
    return s;
  }

  // The pixel at (x, y) of the offscreen surface, as RGBA.
  frame::test::Pixel surface_pixel(GpuRenderer& renderer, int x, int y) {
    auto& texture = instance->surface->texture;
    auto bytes = renderer.resources()->device->read_texture(texture);
    auto i = std::size_t(y * int(texture->width()) + x) * 4;
    frame::test::Pixel p{int(bytes[i]), int(bytes[i + 1]), int(bytes[i + 2]), int(bytes[i + 3])};
    if (texture->format() == TextureFormat::Bgra8Unorm) std::swap(p.r, p.b);
    return p;
  }

  std::shared_ptr<zeph::gpu::Instance> real_instance;
  std::shared_ptr<test::OffscreenInstance> instance;
  RendererEnvironment environment;
  SharedContextCell cell;
  zeph::gpu::WindowHandle window = zeph::gpu::XcbWindowHandle{};
  std::chrono::steady_clock::time_point clock{};
  bool fail_instances = false;
};

TEST_F(RendererTest, DrawsAndPresentsAFrame) {
  auto renderer = make();
  ASSERT_TRUE(renderer);
  EXPECT_EQ(renderer->surface_configuration().format, TextureFormat::Bgra8Unorm);
  auto s = red_square();
  EXPECT_TRUE(renderer->draw(s));
  EXPECT_EQ(instance->surface->presents, 1);
  EXPECT_FALSE(renderer->take_needs_redraw());
  EXPECT_EQ(surface_pixel(*renderer, 10, 10), (frame::test::Pixel{255, 0, 0, 255}));
  EXPECT_EQ(surface_pixel(*renderer, 30, 30), (frame::test::Pixel{0, 0, 0, 0}));
  auto info = renderer->gpu_info();
  EXPECT_TRUE(info.is_software_emulated);
  EXPECT_FALSE(info.name.empty());
  auto description = renderer->device_description();
  ASSERT_TRUE(description);
  EXPECT_EQ(description->surface_format, TextureFormat::Bgra8Unorm);
  EXPECT_EQ(description->device, renderer->resources()->device);
}

TEST_F(RendererTest, AcquisitionOutcomes) {
  struct Case {
    SurfaceStatus status;
    bool reconfigures;
  };
  const Case cases[] = {{SurfaceStatus::Timeout, false},  {SurfaceStatus::Occluded, false},
                        {SurfaceStatus::Outdated, true},  {SurfaceStatus::Lost, true},
                        {SurfaceStatus::Suboptimal, true}};
  auto renderer = make();
  ASSERT_TRUE(renderer);
  auto s = red_square();
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.status));
    const auto configured = instance->surface->configured.size();
    instance->surface->outcomes.push_back(c.status);
    EXPECT_FALSE(renderer->draw(s));
    EXPECT_TRUE(renderer->take_needs_redraw());
    EXPECT_EQ(instance->surface->configured.size(), configured + (c.reconfigures ? 1 : 0));
    EXPECT_EQ(instance->surface->presents, 0);
  }
  instance->surface->outcomes.push_back(SurfaceStatus::Validation);
  EXPECT_FALSE(renderer->draw(s));
  EXPECT_TRUE(renderer->take_needs_redraw());
  EXPECT_TRUE(renderer->draw(s));
  EXPECT_EQ(logged("error zeph_gpu_renderer::renderer::frame: GPU error during frame (failure 1 of 10): surface texture "
                   "validation error"),
            1u);
}

TEST_F(RendererTest, ResizeAndTransparencyChangeOnlyWhatChanged) {
  auto renderer = make();
  ASSERT_TRUE(renderer);
  auto s = red_square();
  ASSERT_TRUE(renderer->draw(s));
  const auto configured = instance->surface->configured.size();
  renderer->update_drawable_size(64, 48);
  EXPECT_EQ(instance->surface->configured.size(), configured);

  zeph::scene::Scene blurred;
  blurred.insert_primitive(frame::test::backdrop(0, 0, 20, 20, 4));
  blurred.finish();
  ASSERT_TRUE(renderer->draw(blurred));
  EXPECT_GT(renderer->resources()->caches.held_objects(), 0u);
  renderer->update_drawable_size(100, 0);
  EXPECT_EQ(instance->surface->configured.size(), configured + 1);
  EXPECT_EQ(instance->surface->configured.back().width, 100u);
  EXPECT_EQ(instance->surface->configured.back().height, 1u);
  EXPECT_EQ(renderer->resources()->caches.held_objects(), 0u);

  renderer->update_drawable_size(100000, 10);
  EXPECT_EQ(renderer->surface_configuration().width, renderer->max_texture_dimension());
  EXPECT_EQ(test::log_lines().size(), std::size_t(std::ranges::count_if(test::log_lines(), [](const std::string& l) {
              return !l.starts_with("warn zeph_gpu_renderer::renderer::target");
            })) + 1);

  const auto pipelines_before = zeph::gpu::creation_counts().render_pipelines;
  renderer->update_transparency(false);
  EXPECT_EQ(zeph::gpu::creation_counts().render_pipelines, pipelines_before);
  renderer->update_transparency(true);
  EXPECT_GT(zeph::gpu::creation_counts().render_pipelines, pipelines_before);
  EXPECT_EQ(renderer->surface_configuration().alpha_mode, CompositeAlphaMode::PreMultiplied);
  EXPECT_EQ(instance->surface->configured.back().alpha_mode, CompositeAlphaMode::PreMultiplied);
}

TEST_F(RendererTest, ASecondWindowReusesTheContext) {
  auto first = make();
  const auto devices = zeph::gpu::creation_counts().devices;
  auto second = make();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(zeph::gpu::creation_counts().devices, devices);
  EXPECT_EQ(first->resources()->device, second->resources()->device);

  instance->surface->script.formats.clear();
  auto refused = GpuRenderer::create(cell, window, {}, std::nullopt, std::nullopt, environment);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, RendererErrorKind::Surface);
  EXPECT_TRUE(refused.error().detail.find("is not compatible with the display surface") != std::string::npos);
}

TEST_F(RendererTest, RecoversAfterTheDeviceIsLostOnTheScriptedClock) {
  auto first = make();
  auto second = make();
  ASSERT_TRUE(first && second);
  first->set_uses_blue_green_red_subpixel_order(true);
  auto glyph_key = zeph::scene::AtlasKey::image(5, 0);
  auto build = [&]() -> std::expected<std::optional<zeph::scene::AtlasPixels>, zeph::scene::AtlasError> {
    return zeph::scene::AtlasPixels{{4, 4}, std::vector<std::uint8_t>(64, 200)};
  };
  ASSERT_TRUE(first->sprite_atlas()->get_or_insert_with(glyph_key, build));
  auto s = red_square();
  ASSERT_TRUE(first->draw(s));

  first->resources()->device->simulate_device_loss();
  EXPECT_TRUE(first->device_lost());
  EXPECT_TRUE(second->device_lost());
  const auto devices = zeph::gpu::creation_counts().devices;
  auto waiting = first->recover(window);
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().detail, "waiting for the GPU driver to stabilize before recovery");
  clock += 349ms;
  EXPECT_EQ(first->recover(window).error().kind, RendererErrorKind::Waiting);
  EXPECT_EQ(zeph::gpu::creation_counts().devices, devices);

  clock += 1ms;
  ASSERT_TRUE(first->recover(window));
  EXPECT_EQ(logged("warn zeph_gpu_renderer::renderer::platform: GPU device lost, recreating context..."), 1u);
  EXPECT_EQ(logged("info zeph_gpu_renderer::renderer::platform: GPU recovery complete"), 1u);
  // Only llvmpipe is here: the software retry is what made it work.
  EXPECT_EQ(logged("warn zeph_gpu_renderer::renderer::platform: GPU recovery found only software renderers; recreating "
                   "the context on a software renderer"),
            1u);
  EXPECT_FALSE(first->device_lost());
  EXPECT_TRUE(first->uses_blue_green_red_subpixel_order());
  EXPECT_EQ(first->consecutive_gpu_errors(), 0u);
  EXPECT_FALSE(first->sprite_atlas()->texture({0, zeph::scene::AtlasTextureKind::Polychrome}));
  ASSERT_TRUE(first->sprite_atlas()->get_or_insert_with(glyph_key, build));
  EXPECT_TRUE(first->draw(s));
  EXPECT_EQ(surface_pixel(*first, 10, 10), (frame::test::Pixel{255, 0, 0, 255}));

  // The second window adopts the new context at once.
  const auto surfaces = instance->surfaces_made;
  const auto after_first = zeph::gpu::creation_counts().devices;
  EXPECT_TRUE(second->device_lost());
  ASSERT_TRUE(second->recover(window));
  EXPECT_EQ(zeph::gpu::creation_counts().devices, after_first);
  EXPECT_EQ(instance->surfaces_made, surfaces + 1);
  EXPECT_FALSE(second->device_lost());
  EXPECT_TRUE(second->draw(s));
}

TEST_F(RendererTest, AFailedRecoveryArmsTheDeadlineAgain) {
  auto renderer = make();
  ASSERT_TRUE(renderer);
  renderer->resources()->device->simulate_device_loss();
  ASSERT_FALSE(renderer->recover(window));
  clock += 400ms;
  fail_instances = true;
  auto failed = renderer->recover(window);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, RendererErrorKind::ContextCreation);
  EXPECT_FALSE(renderer->has_resources());
  clock += 100ms;
  EXPECT_EQ(renderer->recover(window).error().kind, RendererErrorKind::Waiting);
  fail_instances = false;
  clock += 250ms;
  EXPECT_TRUE(renderer->recover(window));
  EXPECT_TRUE(renderer->has_resources());
}

TEST_F(RendererTest, TheWindowFrameHelperRecoversOrDraws) {
  auto renderer = make();
  ASSERT_TRUE(renderer);
  auto s = red_square();
  EXPECT_FALSE(draw_window_frame(*renderer, window, s, "test::window"));
  EXPECT_EQ(instance->surface->presents, 1);
  instance->surface->outcomes.push_back(SurfaceStatus::Timeout);
  EXPECT_TRUE(draw_window_frame(*renderer, window, s, "test::window"));

  renderer->resources()->device->simulate_device_loss();
  EXPECT_TRUE(draw_window_frame(*renderer, window, s, "test::window"));
  EXPECT_EQ(logged("warn test::window: GPU recovery failed, will retry on next frame: waiting for the GPU driver to "
                   "stabilize before recovery"),
            1u);
  clock += 1s;
  EXPECT_TRUE(draw_window_frame(*renderer, window, s, "test::window"));
  EXPECT_FALSE(renderer->device_lost());
  // The recovered context made a new surface, which presents this frame.
  EXPECT_FALSE(draw_window_frame(*renderer, window, s, "test::window"));
  EXPECT_EQ(instance->surface->presents, 1);
}

TEST_F(RendererTest, ProgrammingErrorsStopTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto renderer = make();
  ASSERT_TRUE(renderer);
  auto s = red_square();
  EXPECT_DEATH(
      {
        renderer->resources()->device->simulate_device_loss();
        clock += 1s;
        (void)renderer->recover(window);
        clock += 1s;
        fail_instances = true;
        (void)renderer->recover(window);
        renderer->draw(s);
      },
      "GPU resources not available");
  EXPECT_DEATH(
      {
        cell.reset();
        (void)renderer->recover(window);
      },
      "recover requires gpu_context");
  EXPECT_DEATH(
      {
        auto borrow = cell->borrow_mut();
        (void)renderer->device_description();
      },
      "already mutably borrowed");
}

// ----- the one release ----------------------------------------------------------------------

TEST_F(RendererTest, ResourceCachesResetReleasesEverythingAndKeepsTheTable) {
  auto renderer = make();
  ASSERT_TRUE(renderer);
  auto& caches = renderer->resources()->caches;
  caches.reset();
  EXPECT_EQ(caches.held_objects(), 0u);

  zeph::scene::Scene s;
  s.insert_primitive(frame::test::boundary(true, 0, 0, 30, 30, {2}));
  s.insert_primitive(quad(4, 4, 16, 16, red));
  s.insert_primitive(frame::test::backdrop(0, 0, 20, 20, 4));
  s.insert_primitive(frame::test::boundary(false, 0, 0, 30, 30));
  s.insert_primitive(frame::test::rectangle_path(30, 5, 10, 10, red));
  s.finish();
  ASSERT_TRUE(renderer->draw(s));
  EXPECT_TRUE(caches.slot(ResourceCaches::Slot::Path));
  EXPECT_TRUE(caches.slot(ResourceCaches::Slot::Scene));
  EXPECT_TRUE(caches.slot(ResourceCaches::Slot::BlurA));
  EXPECT_TRUE(caches.slot(ResourceCaches::Slot::BackdropSnapshot));
  EXPECT_EQ(caches.layer_targets().size(), 1u);
  EXPECT_GT(caches.blur_bind_groups().size(), 0u);
  const auto buckets = caches.blur_bind_groups().bucket_count();
  caches.reset();
  EXPECT_EQ(caches.held_objects(), 0u);
  EXPECT_EQ(caches.blur_bind_groups().size(), 0u);
  EXPECT_EQ(caches.blur_bind_groups().bucket_count(), buckets);
  caches.reset();
  EXPECT_EQ(caches.held_objects(), 0u);
  EXPECT_TRUE(renderer->draw(s));
}

}  // namespace
}  // namespace zeph_gpu_renderer::renderer
