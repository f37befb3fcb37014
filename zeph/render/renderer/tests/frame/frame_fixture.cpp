#include "frame_fixture.hpp"

#include "log_lines.hpp"

namespace zeph_gpu_renderer::renderer::frame::test {

using namespace zeph::gpu;

std::string mode_name(const ::testing::TestParamInfo<InstanceMode>& info) {
  return info.param == InstanceMode::Storage ? "Storage" : "DataTexture";
}

scene::ContentMask mask_of(float width, float height) { return {{{0, 0}, {width, height}}, {}}; }

scene::Quad quad(float x, float y, float w, float h, scene::Hsla color, float width, float height) {
  scene::Quad q;
  q.bounds = {{x, y}, {w, h}};
  q.content_mask = mask_of(width, height);
  q.background = scene::Background::solid_color(color);
  return q;
}

scene::BackdropFilter backdrop(float x, float y, float w, float h, float radius) {
  scene::BackdropFilter filter;
  filter.bounds = {{x, y}, {w, h}};
  filter.content_mask = mask_of(4096, 4096);
  filter.filters = {radius};
  return filter;
}

scene::FilterBoundary boundary(bool begin, float x, float y, float w, float h, std::vector<float> filters) {
  scene::FilterBoundary b;
  b.begin = begin;
  b.bounds = {{x, y}, {w, h}};
  b.content_mask = mask_of(4096, 4096);
  b.filters = std::move(filters);
  return b;
}

scene::Path rectangle_path(float x, float y, float w, float h, scene::Hsla color) {
  scene::Path path(scene::Point{x, y});
  const scene::Point solid[3] = {{0, 1}, {0, 1}, {0, 1}};
  path.push_triangle({{x, y}, {x + w, y}, {x + w, y + h}}, solid);
  path.push_triangle({{x, y}, {x + w, y + h}, {x, y + h}}, solid);
  path.color = scene::Background::solid_color(color);
  path.content_mask = mask_of(4096, 4096);
  return path;
}

void FrameTest::SetUp() {
  DeviceTest::SetUp();
  if (HasFatalFailure()) return;
  renderer::test::capture_log();
  make_resources(GetParam());
}

void FrameTest::make_resources(InstanceMode mode, CompositeAlphaMode alpha) {
  ResourceSettings settings;
  settings.format = TextureFormat::Rgba8Unorm;
  settings.alpha_mode = alpha;
  settings.path_sample_count = pipelines::path_sample_count(*adapter, TextureFormat::Rgba8Unorm);
  settings.instance_storage_buffers = mode == InstanceMode::Storage;
  settings.dual_source_blending = settings.instance_storage_buffers;
  settings.font = pipelines::font_rasterization_uniforms(nullptr, nullptr, nullptr);
  resources = std::make_unique<GpuResources>(device, settings);
  sprite_atlas = std::make_shared<atlas::GpuAtlas>(device, TextureFormat::Rgba8Unorm);
  state = {};
  resize(width, height);
}

void FrameTest::resize(std::uint32_t w, std::uint32_t h) {
  width = w;
  height = h;
  surface = target(w, h);
  resources->caches.reset();
}

bool FrameTest::frame(const scene::Scene& scene, const scene::RenderPlan* plan) {
  log.clear();
  FrameTarget frame_target{surface, width, height, false, false};
  return draw_frame(*resources, state, *sprite_atlas, errors, scene, plan ? *plan : scene.plan(), frame_target, &log);
}

std::vector<std::string> FrameTest::labels() const {
  std::vector<std::string> result;
  for (const auto& pass : log) result.push_back(pass.label);
  return result;
}

scene::AtlasTile FrameTest::tile(std::uint32_t id, scene::AtlasTextureKind kind, int size,
                                std::function<std::uint8_t(int x, int y, int channel)> texel) {
  zeph::text_system::GlyphRasterParams params;
  params.glyph.value = id;
  auto key = kind == scene::AtlasTextureKind::Polychrome ? scene::AtlasKey::image(id, 0)
             : kind == scene::AtlasTextureKind::Subpixel ? scene::AtlasKey::glyph(params, scene::GlyphRenderMode::Subpixel)
                                                          : scene::AtlasKey::glyph(params, scene::GlyphRenderMode::Grayscale);
  const int bytes = int(scene::bytes_per_pixel(kind));
  auto made = sprite_atlas->get_or_insert_with(
      key, [&]() -> std::expected<std::optional<scene::AtlasPixels>, scene::AtlasError> {
        scene::AtlasPixels pixels{{size, size}, {}};
        for (int y = 0; y < size; ++y)
          for (int x = 0; x < size; ++x)
            for (int c = 0; c < bytes; ++c) pixels.bytes.push_back(texel ? texel(x, y, c) : 255);
        return pixels;
      });
  EXPECT_TRUE(made && *made);
  return **made;
}

}  // namespace zeph_gpu_renderer::renderer::frame::test
