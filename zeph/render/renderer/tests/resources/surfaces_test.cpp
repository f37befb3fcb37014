#include <vector>

#include "gpu_test_support.hpp"
#include "log_lines.hpp"
#include "zeph/gpu/objects.hpp"
#include "zeph_gpu_renderer/renderer/buffers.hpp"
#include "zeph_gpu_renderer/renderer/surfaces.hpp"

namespace zeph_gpu_renderer::renderer::surfaces {
namespace {

using zeph::gpu::TextureFormat;
using zeph::gpu::TextureUsage;
using zeph::gpu::test::Pixel;

TEST(RenderTextures, SizesSamplesAndUsages) {
  zeph::gpu::test::use_software_gpu_environment();
  auto instance = zeph::gpu::gles::create_instance();
  ASSERT_TRUE(instance);
  auto adapter = instance.value()->enumerate_adapters().front();
  auto device = adapter->request_device({"targets", adapter->features(), adapter->limits()}).value();
  std::vector<zeph::gpu::Error> errors;
  device->on_uncaptured_error([&](const zeph::gpu::Error& error) { errors.push_back(error); });

  EXPECT_FALSE(create_path_msaa(*device, TextureFormat::Bgra8Unorm, 40, 30, 1));
  EXPECT_FALSE(create_path_msaa(*device, TextureFormat::Bgra8Unorm, 40, 30, 0));
  auto msaa = create_path_msaa(*device, TextureFormat::Bgra8Unorm, 40, 30, 4);
  ASSERT_TRUE(msaa);
  EXPECT_EQ(msaa->texture->label(), "path_msaa");
  EXPECT_EQ(msaa->texture->sample_count(), 4u);
  EXPECT_EQ(msaa->usage, TextureUsage::RenderAttachment);
  EXPECT_EQ(msaa->texture->usage(), TextureUsage::RenderAttachment);
  EXPECT_EQ(msaa->texture->width(), 40u);
  EXPECT_EQ(msaa->texture->height(), 30u);
  EXPECT_EQ(msaa->view->texture(), msaa->texture);

  struct Case {
    std::uint32_t width, height, made_width, made_height;
  };
  for (auto [width, height, made_width, made_height] : {Case{0, 0, 1, 1}, Case{0, 7, 1, 7}, Case{64, 32, 64, 32}}) {
    auto target = create_sampled_render_texture(*device, TextureFormat::Rgba8Unorm, width, height);
    EXPECT_EQ(target.texture->label(), "sampled_render_texture");
    EXPECT_EQ(target.texture->width(), made_width);
    EXPECT_EQ(target.texture->height(), made_height);
    EXPECT_EQ(target.width, made_width);
    EXPECT_EQ(target.height, made_height);
    EXPECT_EQ(target.sample_count, 1u);
    EXPECT_EQ(target.texture->usage(), TextureUsage::RenderAttachment | TextureUsage::TextureBinding);
    EXPECT_TRUE(target.texture->is_valid());
  }
  for (const auto& error : errors) ADD_FAILURE() << error.message;
}

class SurfacesTest : public zeph::gpu::test::DeviceTest {
 protected:
  static constexpr std::uint32_t SIDE = 16;

  void SetUp() override {
    DeviceTest::SetUp();
    test::capture_log();
    layouts = pipelines::create_bind_group_layouts(*device, true);
    programs = pipelines::create_pipelines(*device, TextureFormat::Rgba8Unorm, zeph::gpu::CompositeAlphaMode::PreMultiplied,
                                           1, false, true, layouts);
    globals.emplace(device, layouts);
    globals->write_globals({{float(SIDE), float(SIDE)}, true, pipelines::font_rasterization_uniforms(nullptr, nullptr, nullptr)});
    uniforms.emplace(buffers::UniformArena::surface_uniforms(device));
    context = {device, &layouts, programs.surfaces,
               device->create_sampler({"surface_sampler", {}, {}, zeph::gpu::FilterMode::Linear,
                                       zeph::gpu::FilterMode::Linear}),
               &*uniforms};
  }

  // A 2 × 2 texture of one colour.
  std::shared_ptr<zeph::gpu::Texture> solid(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto texture = device->create_texture(
        {"video frame", {2, 2}, TextureFormat::Rgba8Unorm, 1, TextureUsage::TextureBinding | TextureUsage::CopyDst});
    std::vector<std::byte> texels;
    for (int i = 0; i < 4; ++i)
      for (auto channel : {r, g, b, std::uint8_t(255)}) texels.push_back(std::byte{channel});
    device->queue().write_texture({texture, 0, 0, {2, 2}, 0}, texels);
    return texture;
  }

  static zeph::scene::SurfacePrimitive surface_at(float x, float y, zeph::scene::SurfaceSource source) {
    zeph::scene::SurfacePrimitive surface;
    surface.bounds = {{x, y}, {4.0f, 4.0f}};
    surface.content_mask.bounds = {{0.0f, 0.0f}, {float(SIDE), float(SIDE)}};
    surface.source = std::move(source);
    return surface;
  }

  // One frame as the frame encoder runs it: uniforms begun, the cache pruned
  // to the frame's surfaces, the batch drawn in a pass over the globals.
  bool frame(const std::vector<zeph::scene::SurfacePrimitive>& surfaces) {
    target = this->DeviceTest::target(SIDE, SIDE);
    if (!uniforms->ensure(surfaces.size(), uniforms->byte_limit()) || !uniforms->begin(surfaces.size())) return false;
    prune_surface_cache(cache, surfaces);
    auto encoder = device->create_command_encoder("zeph_frame");
    bool drawn = false;
    {
      auto pass = encoder.begin_render_pass({"main_pass", {zeph::gpu::create_view(target), nullptr,
                                                           zeph::gpu::Color{0, 0, 0, 0}}});
      pass.set_bind_group(0, globals->globals_bind_group());
      drawn = draw_surfaces(context, cache, surfaces, pass);
      pass.end();
    }
    uniforms->end();
    std::vector<zeph::gpu::CommandBuffer> buffers;
    buffers.push_back(encoder.finish());
    device->queue().submit(std::move(buffers));
    return drawn;
  }

  Pixel pixel(std::uint32_t x, std::uint32_t y) { return at(pixels(target), SIDE, x, y); }

  static std::uint64_t bind_groups_made() { return zeph::gpu::creation_counts().bind_groups; }

  pipelines::BindGroupLayouts layouts;
  pipelines::Pipelines programs;
  std::optional<buffers::GlobalsBuffer> globals;
  std::optional<buffers::UniformArena> uniforms;
  SurfaceDrawContext context;
  SurfaceTextureCache cache;
  std::shared_ptr<zeph::gpu::Texture> target;
};

TEST_F(SurfacesTest, ATextureShownInConsecutiveFramesGetsItsBindGroupOnce) {
  auto red = solid(255, 0, 0);
  auto source = gpu_surface_source(red);
  ASSERT_EQ(gpu_surface_texture(source)->texture, red);
  EXPECT_EQ(gpu_surface_texture(source)->texture_id, red->id());

  auto before = bind_groups_made();
  ASSERT_TRUE(frame({surface_at(4, 4, source)}));
  EXPECT_EQ(bind_groups_made() - before, 1u);
  EXPECT_TRUE(zeph::gpu::test::near(pixel(5, 5), {255, 0, 0, 255}));
  EXPECT_TRUE(zeph::gpu::test::near(pixel(1, 1), {0, 0, 0, 0}));

  // Another source of the same texture: no new group.
  ASSERT_TRUE(frame({surface_at(8, 8, gpu_surface_source(red)), surface_at(1, 1, source)}));
  EXPECT_EQ(bind_groups_made() - before, 1u);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(zeph::gpu::test::near(pixel(9, 9), {255, 0, 0, 255}));
  EXPECT_TRUE(zeph::gpu::test::near(pixel(2, 2), {255, 0, 0, 255}));

  // A frame without it prunes the entry; a later frame builds it again.
  auto blue = solid(0, 0, 255);
  ASSERT_TRUE(frame({surface_at(4, 4, gpu_surface_source(blue))}));
  EXPECT_FALSE(cache.contains(red->id()));
  EXPECT_TRUE(cache.contains(blue->id()));
  EXPECT_TRUE(zeph::gpu::test::near(pixel(5, 5), {0, 0, 255, 255}));
  ASSERT_TRUE(frame({surface_at(4, 4, source)}));
  EXPECT_EQ(bind_groups_made() - before, 3u);
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(SurfacesTest, SourcesThatAreNotGpuTexturesFailTheirBatch) {
  auto red = gpu_surface_source(solid(255, 0, 0));
  struct Case {
    const char* name;
    zeph::scene::SurfaceSource source;
    const char* line;
  };
  const Case cases[] = {
      {"no source", nullptr,
       "error zeph_gpu_renderer::renderer::surfaces::platform: surface source cannot be imported by the renderer's "
       "texture path: the surface has no source"},
      {"another kind of image", std::make_shared<std::vector<std::uint8_t>>(16, 255),
       "error zeph_gpu_renderer::renderer::surfaces::platform: surface source is not a texture of the renderer's GPU "
       "interface"},
      {"an alias of a GPU source pointing elsewhere", zeph::scene::SurfaceSource(red, &cache),
       "error zeph_gpu_renderer::renderer::surfaces::platform: surface source is not a texture of the renderer's GPU "
       "interface"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    test::log_lines().clear();
    auto before = bind_groups_made();
    // A good surface first: the whole run fails, and nothing of it is drawn.
    EXPECT_FALSE(frame({surface_at(4, 4, red), surface_at(8, 8, test.source)}));
    EXPECT_EQ(test::logged(test.line), 1u);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(bind_groups_made(), before);
    EXPECT_TRUE(zeph::gpu::test::near(pixel(5, 5), {0, 0, 0, 0}));
  }
}

TEST_F(SurfacesTest, AReplacedUniformBufferRebuildsTheBindGroup) {
  auto source = gpu_surface_source(solid(0, 255, 0));
  ASSERT_TRUE(frame({surface_at(4, 4, source)}));
  auto built = cache.find(gpu_surface_texture(source)->texture_id)->bind_group;
  auto before = bind_groups_made();

  ASSERT_TRUE(uniforms->ensure(20, uniforms->byte_limit()));
  EXPECT_EQ(uniforms->generation(), 1u);
  ASSERT_TRUE(frame({surface_at(4, 4, source)}));
  EXPECT_EQ(bind_groups_made() - before, 1u);
  const auto& rebuilt = cache.find(gpu_surface_texture(source)->texture_id)->bind_group;
  EXPECT_NE(rebuilt, built);
  EXPECT_EQ(std::get<zeph::gpu::BufferBinding>(rebuilt->entry(0)->resource).buffer, uniforms->buffer());
  EXPECT_TRUE(zeph::gpu::test::near(pixel(5, 5), {0, 255, 0, 255}));
}

}  // namespace
}  // namespace zeph_gpu_renderer::renderer::surfaces
