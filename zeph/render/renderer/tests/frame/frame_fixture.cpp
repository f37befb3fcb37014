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

scene::AtlasTile atlas_tile(atlas::GpuAtlas& atlas, std::uint32_t id, scene::AtlasTextureKind kind, int size,
                            std::function<std::uint8_t(int x, int y, int channel)> texel) {
  zeph::text_system::GlyphRasterParams params;
  params.glyph.value = id;
  auto key = kind == scene::AtlasTextureKind::Polychrome ? scene::AtlasKey::image(id, 0)
             : kind == scene::AtlasTextureKind::Subpixel ? scene::AtlasKey::glyph(params, scene::GlyphRenderMode::Subpixel)
                                                          : scene::AtlasKey::glyph(params, scene::GlyphRenderMode::Grayscale);
  const int bytes = int(scene::bytes_per_pixel(kind));
  auto made = atlas.get_or_insert_with(
      key, [&]() -> std::expected<std::optional<scene::AtlasPixels>, scene::AtlasError> {
        scene::AtlasPixels pixels{{size, size}, {}};
        for (int y = 0; y < size; ++y)
          for (int x = 0; x < size; ++x)
            for (int c = 0; c < bytes; ++c) pixels.bytes.push_back(texel ? texel(x, y, c) : 255);
        return pixels;
      });
  EXPECT_TRUE(made && *made);
  return made && *made ? **made : scene::AtlasTile{};
}

scene::AtlasTile FrameTest::tile(std::uint32_t id, scene::AtlasTextureKind kind, int size,
                                std::function<std::uint8_t(int x, int y, int channel)> texel) {
  return atlas_tile(*sprite_atlas, id, kind, size, std::move(texel));
}

void paint_all_primitives(scene::Scene& s, atlas::GpuAtlas& atlas, zeph::gpu::Device& device) {
  using L = AllPrimitivesLayout;
  const scene::Hsla red{0.0f, 1.0f, 0.5f, 1.0f}, blue{2.0f / 3.0f, 1.0f, 0.5f, 1.0f};
  const scene::Hsla green{1.0f / 3.0f, 0.6f, 0.45f, 1.0f}, white{0.0f, 0.0f, 1.0f, 1.0f};
  const scene::Hsla orange{0.08f, 1.0f, 0.5f, 1.0f}, yellow{1.0f / 6.0f, 1.0f, 0.5f, 1.0f};
  const scene::Hsla purple{0.8f, 0.7f, 0.45f, 1.0f};

  scene::Shadow shadow;
  shadow.bounds = {{530, 30}, {90, 50}};
  shadow.blur_radius = 10;
  shadow.corner_radii = {8, 8, 8, 8};
  shadow.content_mask = mask_of(4096, 4096);
  shadow.color = scene::Background::solid_color({0.0f, 0.0f, 0.0f, 0.6f});
  s.insert_primitive(shadow);
  auto card = quad(530, 30, 90, 50, white);
  card.corner_radii = {8, 8, 8, 8};
  s.insert_primitive(card);

  auto rounded = quad(L::rounded_x, L::rounded_y, 100, 60, green);
  rounded.corner_radii = {24, 24, 24, 24};
  s.insert_primitive(rounded);
  auto bordered = quad(L::bordered_x, L::bordered_y, 100, 60, white);
  bordered.border_widths = scene::Edges::all(6);
  bordered.border_color = scene::Background::solid_color(blue);
  s.insert_primitive(bordered);
  auto dashed = quad(L::dashed_x, L::dashed_y, 120, 60, {0, 0, 0, 0});
  dashed.border_widths = scene::Edges::all(4);
  dashed.border_style = scene::BorderStyle::Dashed;
  dashed.border_dashed_length = 12;
  dashed.border_dashed_gap = 8;
  dashed.border_color = scene::Background::solid_color(red);
  dashed.corner_radii = {10, 10, 10, 10};
  s.insert_primitive(dashed);

  auto clipped = quad(L::clipped_x, L::clipped_y, 140, 60, orange);
  clipped.content_mask.bounds = {{float(L::clipped_x), float(L::clipped_y)}, {100, 60}};
  s.insert_primitive(clipped);
  auto faded = quad(L::faded_x, L::faded_y, 120, 60, orange);
  faded.content_mask = {{{float(L::faded_x), float(L::faded_y)}, {120, 60}}, {0, 40, 0, 0}};
  s.insert_primitive(faded);
  s.insert_primitive(quad(L::order_x, L::order_y, 80, 60, red));
  s.insert_primitive(quad(L::order_x + 40, L::order_y + 20, 80, 60, blue));

  for (int i = 0; i < 2; ++i) {
    scene::Underline line;
    line.bounds = {{460, 130.0f + i * 20}, {160, i ? 8.0f : 3.0f}};
    line.content_mask = mask_of(4096, 4096);
    line.color = purple;
    line.thickness = float(i + 2);
    line.wavy = std::uint32_t(i);
    s.insert_primitive(line);
  }

  // Glyphs: a disc of coverage; the subpixel one with a coloured fringe.
  auto disc = [](int x, int y, int channel, int shift) {
    const int dx = x - 8 + (channel == 0 ? -shift : channel == 2 ? shift : 0), dy = y - 8;
    const int d2 = dx * dx + dy * dy;
    return std::uint8_t(d2 <= 30 ? 255 : d2 <= 49 ? 128 : 0);
  };
  auto gray = atlas_tile(atlas, 1, scene::AtlasTextureKind::Monochrome, 16, [&](int x, int y, int c) { return disc(x, y, c, 0); });
  auto fringe = atlas_tile(atlas, 2, scene::AtlasTextureKind::Subpixel, 16, [&](int x, int y, int c) {
    return c == 3 ? std::uint8_t(255) : disc(x, y, c, 2);
  });
  for (int i = 0; i < 8; ++i) {
    scene::MonochromeSprite glyph;
    glyph.bounds = {{float(L::grayscale_x + i * 20), float(L::grayscale_y)}, {16, 16}};
    glyph.content_mask = mask_of(4096, 4096);
    glyph.color = white;
    glyph.tile = gray;
    s.insert_primitive(glyph);
    scene::SubpixelSprite sub;
    sub.bounds = {{float(L::subpixel_x + i * 20), float(L::subpixel_y)}, {16, 16}};
    sub.content_mask = mask_of(4096, 4096);
    sub.color = white;
    sub.tile = fringe;
    s.insert_primitive(sub);
  }
  auto picture = atlas_tile(atlas, 3, scene::AtlasTextureKind::Polychrome, 32, [](int x, int y, int c) {
    return std::uint8_t(c == 0 ? x * 8 : c == 1 ? y * 8 : c == 2 ? 255 - x * 4 : 255);
  });
  for (int i = 0; i < 2; ++i) {
    scene::PolychromeSprite image;
    image.bounds = {{380.0f + i * 80, 220}, {64, 64}};
    image.content_mask = mask_of(4096, 4096);
    image.corner_radii = {12, 12, 12, 12};
    image.grayscale = std::uint32_t(i);
    image.opacity = 1.0f - 0.25f * float(i);
    image.tile = picture;
    s.insert_primitive(image);
  }

  auto source = device.create_texture({"surface_source",
                                       {8, 8},
                                       zeph::gpu::TextureFormat::Rgba8Unorm,
                                       1,
                                       zeph::gpu::TextureUsage::TextureBinding | zeph::gpu::TextureUsage::CopyDst});
  std::vector<std::byte> texels;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      for (int v : {x * 32, 255 - y * 32, 128, 255}) texels.push_back(std::byte(v));
  device.queue().write_texture({source, 0, 0, {8, 8}, 0}, texels);
  scene::SurfacePrimitive surface_primitive;
  surface_primitive.bounds = {{560, 230}, {64, 48}};
  surface_primitive.content_mask = mask_of(4096, 4096);
  surface_primitive.source = surfaces::gpu_surface_source(source);
  s.insert_primitive(surface_primitive);

  scene::Path triangle(scene::Point{20, 320});
  const scene::Point solid[3] = {{0, 1}, {0, 1}, {0, 1}};
  triangle.push_triangle({{20, 320}, {140, 320}, {80, 440}}, solid);
  triangle.color = scene::Background::solid_color(purple);
  triangle.content_mask = mask_of(4096, 4096);
  s.insert_primitive(triangle);
  s.insert_primitive(rectangle_path(150, 330, 30, 100, green));

  for (int i = 0; i < 10; ++i)
    s.insert_primitive(quad(float(L::stripes_x + i * 20), L::stripes_y, 20, 120, i % 2 ? blue : red));
  auto blur = backdrop(L::stripes_x + 20, L::stripes_y + 20, 160, 80, 10);
  blur.corner_radii = {12, 12, 12, 12};
  s.insert_primitive(blur);

  s.insert_primitive(boundary(true, L::group_x, L::group_y, 180, 120, {6}));
  s.insert_primitive(quad(L::group_x + 30, L::group_y + 30, 120, 60, yellow));
  s.insert_primitive(boundary(false, L::group_x, L::group_y, 180, 120));
}

}  // namespace zeph_gpu_renderer::renderer::frame::test
