// Drawing through the GL device on Mesa's software rasterizer, offscreen.
#include <cmath>
#include <thread>

#include "gpu_test_support.hpp"

namespace zeph::gpu::test {
namespace {

struct Rect {
  float x, y, width, height;
  float r, g, b, a;
};

struct Globals {
  float width, height, pad0, pad1;
};

// Rectangles from a storage buffer, one instance each, in pixels with the
// origin at the top left; clip-space y is flipped as every vertex stage does.
const std::string rect_vertex = format(R"(
layout(std140, binding = {}) uniform Globals {{ vec2 viewport; vec2 pad; }} globals;
struct Rect {{ vec4 bounds; vec4 color; }};
layout(std430, binding = {}) readonly buffer Rects {{ Rect rects[]; }} instances;
uniform int SPIRV_Cross_BaseInstance;
flat out vec4 v_color;
void main() {{
  Rect r = instances.rects[gl_InstanceID + SPIRV_Cross_BaseInstance];
  vec2 unit = vec2(float(gl_VertexID & 1), float((gl_VertexID & 2) >> 1));
  vec2 p = r.bounds.xy + unit * r.bounds.zw;
  gl_Position = vec4(2.0 * p.x / globals.viewport.x - 1.0, 1.0 - 2.0 * p.y / globals.viewport.y, 0.0, 1.0);
  gl_Position.y = -gl_Position.y;
  v_color = r.color;
}}
)",
                                            ZEPH_GL_UNIFORM_BINDING(0, 0), ZEPH_GL_STORAGE_BINDING(1, 0));
const std::string flat_fragment = R"(
flat in vec4 v_color;
layout(location = 0) out vec4 color;
void main() { color = v_color; }
)";

// A strip over the whole target.
const std::string fullscreen_vertex = R"(
void main() {
  vec2 unit = vec2(float(gl_VertexID & 1), float((gl_VertexID & 2) >> 1));
  gl_Position = vec4(unit * 2.0 - 1.0, 0.0, 1.0);
  gl_Position.y = -gl_Position.y;
}
)";

const std::string paint_fragment = format(R"(
layout(std140, binding = {}) uniform Paint {{ vec4 first; vec4 second; }} paint;
layout(location = 0) out vec4 color;
void main() {{ color = paint.first; }}
)",
                                               ZEPH_GL_UNIFORM_BINDING(0, 0));

class DrawTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    if (HasFatalFailure()) return;
    globals_layout = device->create_bind_group_layout(
        {"globals_layout", {{.binding = 0, .kind = BindingKind::UniformBuffer}}});
    instances_layout = device->create_bind_group_layout(
        {"instances_layout", {{.binding = 0, .kind = BindingKind::StorageBuffer}}});
  }

  // Draws `rects` as instances [first, first + count) into `texture`.
  void draw_rects(const std::shared_ptr<Texture>& texture, const std::vector<Rect>& rects, std::uint32_t count,
                  std::uint32_t first = 0, std::optional<std::array<std::uint32_t, 4>> scissor = std::nullopt,
                  std::optional<Color> clear = Color{0, 0, 0, 0}) {
    auto globals = buffer_of(BufferUsage::Uniform, std::vector<Globals>{{float(texture->width()), float(texture->height()), 0, 0}});
    auto records = buffer_of(BufferUsage::Storage, rects);
    auto globals_group = device->create_bind_group({"globals", globals_layout, {{0, BufferBinding{globals}}}});
    auto instance_group = device->create_bind_group({"instances", instances_layout, {{0, BufferBinding{records}}}});
    auto rect_pipeline = pipeline(module("rects", rect_vertex, flat_fragment), {globals_layout, instances_layout},
                                  {texture->format(), BlendState::alpha_blending()});
    auto encoder = device->create_command_encoder("rects");
    {
      auto pass = encoder.begin_render_pass({"rects", {create_view(texture), nullptr, clear}});
      pass.set_pipeline(rect_pipeline);
      pass.set_bind_group(0, globals_group);
      pass.set_bind_group(1, instance_group);
      if (scissor) pass.set_scissor_rect((*scissor)[0], (*scissor)[1], (*scissor)[2], (*scissor)[3]);
      pass.draw(4, count, 0, first);
    }
    device->queue().submit({});
    std::vector<CommandBuffer> buffers;
    buffers.push_back(encoder.finish());
    device->queue().submit(std::move(buffers));
  }

  std::shared_ptr<BindGroupLayout> globals_layout, instances_layout;
};

TEST_F(DrawTest, QuadAtTheTopLeftCoversRowsAndColumnsFromZeroAndScissorClipsToItsCorner) {
  struct Case {
    std::optional<std::array<std::uint32_t, 4>> scissor;
    std::uint32_t covered;
  };
  for (auto [scissor, covered] : {Case{std::nullopt, 32}, Case{std::array<std::uint32_t, 4>{0, 0, 16, 16}, 16}}) {
    auto texture = target(64, 64);
    draw_rects(texture, {{0, 0, 32, 32, 1, 0, 0, 1}}, 1, 0, scissor);
    auto image = pixels(texture);
    for (std::uint32_t y = 0; y < 64; ++y)
      for (std::uint32_t x = 0; x < 64; ++x) {
        Pixel expected = x < covered && y < covered ? Pixel{255, 0, 0, 255} : Pixel{0, 0, 0, 0};
        ASSERT_EQ(at(image, 64, x, y), expected) << "at (" << x << ", " << y << ") with " << covered << " covered";
      }
  }
}

TEST_F(DrawTest, InstancedStripsWithFirstInstanceFiveReadRecordsFiveAndSix) {
  // Record i fills column i (8 px wide) with its own colour.
  std::vector<Rect> rects;
  for (int i = 0; i < 8; ++i) rects.push_back({float(i * 8), 0, 8, 8, float(i) / 8.0f, 1, 0, 1});
  auto texture = target(64, 8);
  draw_rects(texture, rects, 2, 5);
  auto image = pixels(texture);
  for (std::uint32_t column = 0; column < 8; ++column) {
    bool drawn = column == 5 || column == 6;
    Pixel expected = drawn ? Pixel{int(std::lround(column / 8.0 * 255)), 255, 0, 255} : Pixel{0, 0, 0, 0};
    EXPECT_TRUE(near(at(image, 64, column * 8 + 4, 4), expected)) << "column " << column;
  }
}

TEST_F(DrawTest, UniformAtADynamicOffsetSeesItsRecord) {
  auto paint_layout = device->create_bind_group_layout(
      {"paint_layout", {{.binding = 0, .kind = BindingKind::UniformBuffer, .has_dynamic_offset = true, .min_binding_size = 32}}});
  auto paints = device->create_buffer({"paints", 512, BufferUsage::Uniform | BufferUsage::CopyDst});
  const float red[8] = {1, 0, 0, 1, 0, 0, 0, 0};
  const float green[8] = {0, 1, 0, 1, 0, 0, 0, 0};
  device->queue().write_buffer(paints, 0, std::as_bytes(std::span(red)));
  {
    // A staged view reaches the buffer before the next submission.
    auto view = device->queue().write_buffer_with(paints, 256, sizeof green);
    ASSERT_TRUE(view);
    std::memcpy(view->data().data(), green, sizeof green);
  }
  auto group = device->create_bind_group({"paint", paint_layout, {{0, BufferBinding{paints, 0, 32}}}});
  auto paint_pipeline = pipeline(module("paint", fullscreen_vertex, paint_fragment), {paint_layout},
                                 {TextureFormat::Rgba8Unorm});
  for (auto [offset, expected] : {std::pair{256u, Pixel{0, 255, 0, 255}}, std::pair{0u, Pixel{255, 0, 0, 255}}}) {
    auto texture = target(4, 4);
    auto encoder = device->create_command_encoder();
    {
      auto pass = encoder.begin_render_pass({"paint", {create_view(texture), nullptr, Color{}}});
      pass.set_pipeline(paint_pipeline);
      std::uint32_t offsets[] = {offset};
      pass.set_bind_group(0, group, offsets);
      pass.draw(4);
    }
    std::vector<CommandBuffer> buffers;
    buffers.push_back(encoder.finish());
    device->queue().submit(std::move(buffers));
    EXPECT_EQ(pixels(texture)[5], expected) << "offset " << offset;
  }
}

TEST_F(DrawTest, TexelFetchOfRgba32UintReturnsTheWords) {
  auto data_layout = device->create_bind_group_layout(
      {"data_layout", {{.binding = 0, .kind = BindingKind::Texture, .sample_type = TextureSampleType::Uint}}});
  auto data = device->create_texture({"instance_data_texture", {4, 1}, TextureFormat::Rgba32Uint, 1,
                                      TextureUsage::CopyDst | TextureUsage::TextureBinding});
  std::vector<std::uint32_t> words;
  for (std::uint32_t i = 0; i < 16; ++i) words.push_back(0x9e3779b9u * (i + 1));
  device->queue().write_texture({data, 0, 0, {4, 1}}, std::as_bytes(std::span(words)));
  auto group = device->create_bind_group({"data", data_layout, {{0, create_view(data)}}});
  auto fetch = module("fetch", fullscreen_vertex, format(R"(
layout(binding = {}) uniform highp usampler2D data;
layout(location = 0) out uvec4 color;
void main() {{ color = texelFetch(data, ivec2(int(gl_FragCoord.x), 0), 0); }}
)",
                                                              ZEPH_GL_TEXTURE_UNIT(0, 0)));
  auto texture = target(4, 1, TextureFormat::Rgba32Uint);
  auto encoder = device->create_command_encoder();
  {
    auto pass = encoder.begin_render_pass({"fetch", {create_view(texture), nullptr, Color{}}});
    pass.set_pipeline(pipeline(fetch, {data_layout}, {TextureFormat::Rgba32Uint}));
    pass.set_bind_group(0, group);
    pass.draw(4);
  }
  std::vector<CommandBuffer> buffers;
  buffers.push_back(encoder.finish());
  device->queue().submit(std::move(buffers));
  auto bytes = device->read_texture(texture);
  std::vector<std::uint32_t> read(16);
  std::memcpy(read.data(), bytes.data(), bytes.size());
  EXPECT_EQ(read, words);
}

// Blends: a full-target strip of one colour (and, for dual source, a second
// output) over a cleared destination.
struct BlendCase {
  const char* name;
  BlendState blend;
  ColorWrites mask;
  bool dual_source;
  double alpha;
};

class BlendTest : public DrawTest, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(BlendTest, MatchesItsFormula) {
  const auto& c = GetParam();
  const std::array<double, 4> dst = {0.2, 0.4, 0.6, 0.8};
  std::array<double, 4> src = {0.9, 0.5, 0.1, c.alpha};
  if (c.blend == BlendState::premultiplied_alpha_blending())
    for (int i = 0; i < 3; ++i) src[i] *= c.alpha;
  const std::array<double, 4> coverage = {0.25, 0.5, 1.0, 1.0};
  std::array<double, 4> expected{};
  for (int i = 0; i < 4; ++i) {
    if (c.dual_source) {
      expected[i] = i < 3 ? src[i] * coverage[i] + (1 - coverage[i]) * dst[i] : dst[3];
    } else if (i == 3) {
      expected[i] = contains(c.mask, ColorWrites::Alpha) ? c.alpha + (1 - c.alpha) * dst[3] : dst[3];
    } else {
      double factor = c.blend == BlendState::alpha_blending() ? c.alpha : 1.0;
      expected[i] = src[i] * factor + (1 - c.alpha) * dst[i];
    }
  }
  auto paint_layout = device->create_bind_group_layout({"paint_layout", {{.binding = 0, .kind = BindingKind::UniformBuffer}}});
  std::vector<float> paint = {float(src[0]), float(src[1]), float(src[2]), float(src[3]),
                              float(coverage[0]), float(coverage[1]), float(coverage[2]), float(coverage[3])};
  auto paint_group = device->create_bind_group({"paint", paint_layout, {{0, BufferBinding{buffer_of(BufferUsage::Uniform, paint)}}}});
  auto fragment = c.dual_source ? format(R"(
#extension GL_EXT_blend_func_extended : require
layout(std140, binding = {}) uniform Paint {{ vec4 first; vec4 second; }} paint;
layout(location = 0, index = 0) out vec4 color;
layout(location = 0, index = 1) out vec4 blend;
void main() {{ color = paint.first; blend = paint.second; }}
)",
                                              ZEPH_GL_UNIFORM_BINDING(0, 0))
                                : paint_fragment;
  auto texture = target(4, 4);
  auto encoder = device->create_command_encoder();
  {
    auto pass = encoder.begin_render_pass({"blend", {create_view(texture), nullptr, Color{dst[0], dst[1], dst[2], dst[3]}}});
    pass.set_pipeline(pipeline(module(c.name, fullscreen_vertex, fragment), {paint_layout},
                               {TextureFormat::Rgba8Unorm, c.blend, c.mask}));
    pass.set_bind_group(0, paint_group);
    pass.draw(4);
  }
  std::vector<CommandBuffer> buffers;
  buffers.push_back(encoder.finish());
  device->queue().submit(std::move(buffers));
  auto to_byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  Pixel want{to_byte(expected[0]), to_byte(expected[1]), to_byte(expected[2]), to_byte(expected[3])};
  EXPECT_TRUE(near(pixels(texture)[5], want, 2)) << c.name << " at alpha " << c.alpha;
}

const BlendState dual_source_blend{{BlendFactor::Src1, BlendFactor::OneMinusSrc1, BlendOperation::Add},
                                   {BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add}};

INSTANTIATE_TEST_SUITE_P(
    Blends, BlendTest,
    ::testing::Values(BlendCase{"standard", BlendState::alpha_blending(), ColorWrites::All, false, 0.25},
                      BlendCase{"standard", BlendState::alpha_blending(), ColorWrites::All, false, 0.5},
                      BlendCase{"standard", BlendState::alpha_blending(), ColorWrites::All, false, 1.0},
                      BlendCase{"premultiplied", BlendState::premultiplied_alpha_blending(), ColorWrites::All, false, 0.25},
                      BlendCase{"premultiplied", BlendState::premultiplied_alpha_blending(), ColorWrites::All, false, 0.5},
                      BlendCase{"premultiplied", BlendState::premultiplied_alpha_blending(), ColorWrites::All, false, 1.0},
                      BlendCase{"rgb_mask", BlendState::alpha_blending(), ColorWrites::Color, false, 0.5},
                      BlendCase{"dual_source", dual_source_blend, ColorWrites::Color, true, 1.0}),
    [](const auto& instance) {
      return std::string(instance.param.name) + std::to_string(int(instance.param.alpha * 100));
    });

// Bgra8 bytes reach the texture in their own order, whichever way they are uploaded.
class BgraTest : public DrawTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BgraTest, BytesTenTwentyThirtyFortySampleAsThirtyTwentyTenForty) {
  bool through_staging = GetParam();
  auto layout = device->create_bind_group_layout({"sprite_layout",
                                                  {{.binding = 1, .kind = BindingKind::Texture},
                                                   {.binding = 2, .kind = BindingKind::Sampler}}});
  auto atlas = device->create_texture({"atlas", {1, 1}, TextureFormat::Bgra8Unorm, 1,
                                       TextureUsage::CopyDst | TextureUsage::TextureBinding});
  const std::uint8_t bgra[] = {10, 20, 30, 40};
  auto sampler = device->create_sampler({"atlas_sampler"});
  auto group = device->create_bind_group({"sprite", layout, {{1, create_view(atlas)}, {2, sampler}}});
  auto sample = module("sample", fullscreen_vertex, format(R"(
layout(binding = {}) uniform highp sampler2D atlas;
layout(location = 0) out vec4 color;
void main() {{ color = texture(atlas, vec2(0.5)); }}
)",
                                                                ZEPH_GL_TEXTURE_UNIT(0, 1)),
                       {{0, 1, 0, 2}});
  auto texture = target(1, 1);
  auto encoder = device->create_command_encoder();
  {
    auto pass = encoder.begin_render_pass({"sample", {create_view(texture), nullptr, Color{}}});
    pass.set_pipeline(pipeline(sample, {layout}, {TextureFormat::Rgba8Unorm}));
    pass.set_bind_group(0, group);
    pass.draw(4);
  }
  // Recorded after the pass, run before it.
  std::vector<std::byte> staging_bytes(256);
  std::memcpy(staging_bytes.data(), bgra, 4);
  auto staging = buffer(BufferUsage::CopySrc, staging_bytes);
  if (through_staging)
    encoder.copy_buffer_to_texture_before_passes({staging, 0, 256, atlas, 0, 0, {1, 1}});
  else
    device->queue().write_texture({atlas, 0, 0, {1, 1}}, std::as_bytes(std::span(bgra)));
  std::vector<CommandBuffer> buffers;
  buffers.push_back(encoder.finish());
  device->queue().submit(std::move(buffers));
  EXPECT_EQ(pixels(texture)[0], (Pixel{30, 20, 10, 40}));
}

INSTANTIATE_TEST_SUITE_P(Uploads, BgraTest, ::testing::Values(false, true),
                         [](const auto& instance) { return instance.param ? "StagingCopyBeforePasses" : "QueueWrite"; });

TEST_F(DrawTest, NarrowFormatsSampleTheirChannelsWithZeroGreenBlueAndOpaqueAlpha) {
  struct Case {
    TextureFormat format;
    std::vector<std::uint8_t> bytes;
    Pixel sampled;
  };
  auto layout = device->create_bind_group_layout({"sprite_layout",
                                                  {{.binding = 1, .kind = BindingKind::Texture},
                                                   {.binding = 2, .kind = BindingKind::Sampler}}});
  auto sample = module("sample", fullscreen_vertex, format(R"(
layout(binding = {}) uniform highp sampler2D atlas;
layout(location = 0) out vec4 color;
void main() {{ color = texture(atlas, vec2(0.5)); }}
)",
                                                         ZEPH_GL_TEXTURE_UNIT(0, 1)),
                       {{0, 1, 0, 2}});
  auto sampler = device->create_sampler({"atlas_sampler"});
  auto sampling = pipeline(sample, {layout}, {TextureFormat::Rgba8Unorm});
  for (const auto& c : {Case{TextureFormat::R8Unorm, {200}, {200, 0, 0, 255}},
                        Case{TextureFormat::Rg8Unorm, {200, 100}, {200, 100, 0, 255}},
                        Case{TextureFormat::Rgba8Unorm, {10, 20, 30, 40}, {10, 20, 30, 40}}}) {
    auto atlas = device->create_texture({"atlas", {1, 1}, c.format, 1, TextureUsage::CopyDst | TextureUsage::TextureBinding});
    device->queue().write_texture({atlas, 0, 0, {1, 1}}, std::as_bytes(std::span(c.bytes)));
    auto group = device->create_bind_group({"sprite", layout, {{1, create_view(atlas)}, {2, sampler}}});
    auto texture = target(1, 1);
    auto encoder = device->create_command_encoder();
    {
      auto pass = encoder.begin_render_pass({"sample", {create_view(texture), nullptr, Color{}}});
      pass.set_pipeline(sampling);
      pass.set_bind_group(0, group);
      pass.draw(4);
    }
    std::vector<CommandBuffer> buffers;
    buffers.push_back(encoder.finish());
    device->queue().submit(std::move(buffers));
    EXPECT_EQ(pixels(texture)[0], c.sampled) << format_name(c.format);
  }
}

TEST_F(DrawTest, FourSamplesGiveEdgeCoverageAfterTheResolve) {
  // One triangle over the half above the diagonal x = y.
  auto triangle = module("triangle", R"(
void main() {
  vec2 corners[3] = vec2[3](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(1.0, 1.0));
  vec2 p = corners[gl_VertexID];
  gl_Position = vec4(2.0 * p.x - 1.0, 1.0 - 2.0 * p.y, 0.0, 1.0);
  gl_Position.y = -gl_Position.y;
}
)",
                         R"(
layout(location = 0) out vec4 color;
void main() { color = vec4(1.0); }
)");
  auto multisampled = target(16, 16, TextureFormat::Rgba8Unorm, 4);
  auto resolved = target(16, 16);
  auto encoder = device->create_command_encoder();
  {
    auto pass = encoder.begin_render_pass({"msaa", {create_view(multisampled), create_view(resolved), Color{}}});
    pass.set_pipeline(pipeline(triangle, {}, {TextureFormat::Rgba8Unorm}, 4, PrimitiveTopology::TriangleList));
    pass.draw(3);
  }
  std::vector<CommandBuffer> buffers;
  buffers.push_back(encoder.finish());
  device->queue().submit(std::move(buffers));
  auto image = pixels(resolved);
  for (std::uint32_t i = 0; i < 16; ++i) {
    int edge = at(image, 16, i, i).r;
    EXPECT_GT(edge, 20) << "diagonal pixel " << i;
    EXPECT_LT(edge, 235) << "diagonal pixel " << i;
    if (i + 2 < 16) {
      EXPECT_EQ(at(image, 16, i + 2, i).r, 255) << "inside, row " << i;
      EXPECT_EQ(at(image, 16, i, i + 2).r, 0) << "outside, row " << i + 2;
    }
  }
}

TEST_F(DrawTest, StateChangesAcrossPipelinesPassesAndSubmitsAreNeverSkippedWrongly) {
  // Two pipelines that differ in blend and write mask, bound in turn; the
  // cached GL state must follow every change and reset at every pass.
  auto rects_module = module("rects", rect_vertex, flat_fragment);
  auto blended = pipeline(rects_module, {globals_layout, instances_layout},
                          {TextureFormat::Rgba8Unorm, BlendState::alpha_blending()});
  auto masked = pipeline(rects_module, {globals_layout, instances_layout},
                         {TextureFormat::Rgba8Unorm, std::nullopt, ColorWrites::Red | ColorWrites::Alpha});
  auto globals = device->create_bind_group(
      {"globals", globals_layout,
       {{0, BufferBinding{buffer_of(BufferUsage::Uniform, std::vector<Globals>{{8, 8, 0, 0}})}}}});
  auto group = [&](Rect rect) {
    return device->create_bind_group(
        {"instances", instances_layout, {{0, BufferBinding{buffer_of(BufferUsage::Storage, std::vector<Rect>{rect})}}}});
  };
  auto half_red = group({0, 0, 4, 8, 1, 0, 0, 0.5});
  auto full_white = group({4, 0, 4, 8, 1, 1, 1, 1});
  auto blue = group({0, 0, 8, 8, 0, 0, 1, 1});
  std::vector<std::shared_ptr<Texture>> targets = {target(8, 8), target(8, 8), target(8, 8)};
  for (int submit = 0; submit < 2; ++submit) {
    auto encoder = device->create_command_encoder();
    {
      auto pass = encoder.begin_render_pass({"first", {create_view(targets[0]), nullptr, Color{0, 0, 0, 1}}});
      pass.set_bind_group(0, globals);
      pass.set_pipeline(blended);
      pass.set_bind_group(1, half_red);
      pass.set_scissor_rect(0, 0, 8, 4);
      pass.draw(4);
      pass.set_pipeline(masked);
      pass.set_bind_group(1, full_white);
      pass.draw(4);
    }
    {
      auto pass = encoder.begin_render_pass({"second", {create_view(targets[1]), nullptr, Color{0, 0, 0, 1}}});
      pass.set_pipeline(masked);
      pass.set_bind_group(0, globals);
      pass.set_bind_group(1, blue);
      pass.draw(4);
    }
    {
      auto pass = encoder.begin_render_pass({"third", {create_view(targets[2]), nullptr, Color{0, 0, 0, 1}}});
      pass.set_pipeline(blended);
      pass.set_bind_group(0, globals);
      pass.set_bind_group(1, blue);
      pass.draw(4);
    }
    std::vector<CommandBuffer> buffers;
    buffers.push_back(encoder.finish());
    device->queue().submit(std::move(buffers));

    auto first = pixels(targets[0]);
    // Top half only (the scissor): half red blended over black, then white through the red mask.
    EXPECT_TRUE(near(at(first, 8, 1, 1), {128, 0, 0, 255})) << "submit " << submit;
    EXPECT_TRUE(near(at(first, 8, 6, 1), {255, 0, 0, 255})) << "submit " << submit;
    EXPECT_TRUE(near(at(first, 8, 1, 6), {0, 0, 0, 255})) << "submit " << submit;
    EXPECT_TRUE(near(at(first, 8, 6, 6), {0, 0, 0, 255})) << "submit " << submit;
    // Blue through the red mask changes nothing; with blending and no scissor it covers everything.
    for (const auto& pixel : pixels(targets[1])) ASSERT_EQ(pixel, (Pixel{0, 0, 0, 255})) << "submit " << submit;
    for (const auto& pixel : pixels(targets[2])) ASSERT_EQ(pixel, (Pixel{0, 0, 255, 255})) << "submit " << submit;
  }
}

TEST_F(DrawTest, ObjectsMadeOnAWorkerDrawOnTheDeviceThread) {
  // Shader module, pipeline, buffers and bind groups made off the device
  // thread get their GL objects when the device thread first uses them.
  std::shared_ptr<RenderPipeline> worker_pipeline;
  std::shared_ptr<BindGroup> globals, rects;
  std::shared_ptr<Texture> texture;
  std::thread([&] {
    worker_pipeline = pipeline(module("rects", rect_vertex, flat_fragment), {globals_layout, instances_layout},
                               {TextureFormat::Rgba8Unorm});
    globals = device->create_bind_group(
        {"globals", globals_layout,
         {{0, BufferBinding{buffer_of(BufferUsage::Uniform, std::vector<Globals>{{4, 4, 0, 0}})}}}});
    rects = device->create_bind_group(
        {"instances", instances_layout,
         {{0, BufferBinding{buffer_of(BufferUsage::Storage, std::vector<Rect>{{0, 0, 2, 2, 0, 1, 0, 1}})}}}});
    texture = target(4, 4);
  }).join();
  auto encoder = device->create_command_encoder();
  {
    auto pass = encoder.begin_render_pass({"worker", {create_view(texture), nullptr, Color{}}});
    pass.set_pipeline(worker_pipeline);
    pass.set_bind_group(0, globals);
    pass.set_bind_group(1, rects);
    pass.draw(4);
  }
  std::vector<CommandBuffer> buffers;
  buffers.push_back(encoder.finish());
  device->queue().submit(std::move(buffers));
  auto image = pixels(texture);
  EXPECT_EQ(at(image, 4, 1, 1), (Pixel{0, 255, 0, 255}));
  EXPECT_EQ(at(image, 4, 3, 3), (Pixel{0, 0, 0, 0}));
}

TEST_F(DrawTest, LoadKeepsWhatIsThereAndClearReplacesIt) {
  auto texture = target(8, 8);
  draw_rects(texture, {{0, 0, 8, 8, 1, 0, 0, 1}}, 1);
  // Loading and drawing a small green square keeps the red around it.
  draw_rects(texture, {{0, 0, 2, 2, 0, 1, 0, 1}}, 1, 0, std::nullopt, std::nullopt);
  auto loaded = pixels(texture);
  EXPECT_EQ(at(loaded, 8, 0, 0), (Pixel{0, 255, 0, 255}));
  EXPECT_EQ(at(loaded, 8, 5, 5), (Pixel{255, 0, 0, 255}));
  // Clearing to blue and drawing nothing visible leaves only blue.
  draw_rects(texture, {{0, 0, 0, 0, 0, 1, 0, 1}}, 1, 0, std::nullopt, Color{0, 0, 1, 1});
  for (const auto& pixel : pixels(texture)) ASSERT_EQ(pixel, (Pixel{0, 0, 255, 255}));
}

}  // namespace
}  // namespace zeph::gpu::test
