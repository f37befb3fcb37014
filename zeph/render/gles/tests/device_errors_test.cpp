// Errors, device loss and threads of the GL device.
#include <functional>
#include <thread>

#include "gpu_test_support.hpp"

namespace zeph::gpu::test {
namespace {

using ::testing::HasSubstr;

const TextureDescriptor empty_texture{"empty_atlas", {0, 0}, TextureFormat::Rgba8Unorm, 1, TextureUsage::TextureBinding};

TEST_F(DeviceTest, AnInvalidCallInAScopeComesBackFromItAndOutsideReachesTheHandlerOnce) {
  device->push_error_scope(ErrorFilter::Validation);
  auto texture = device->create_texture(empty_texture);
  auto error = device->pop_error_scope();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, ErrorKind::Validation);
  EXPECT_THAT(error->message, HasSubstr("'empty_atlas'"));
  EXPECT_FALSE(texture->is_valid());
  EXPECT_TRUE(uncaptured.empty());

  // A scope of another kind does not take it.
  device->push_error_scope(ErrorFilter::OutOfMemory);
  device->create_texture(empty_texture);
  EXPECT_FALSE(device->pop_error_scope());
  ASSERT_EQ(uncaptured.size(), 1u);
  EXPECT_THAT(uncaptured.front().message, HasSubstr("'empty_atlas'"));
  uncaptured.clear();

  // A scope keeps the first error of its kind; a clean scope pops nothing.
  device->push_error_scope(ErrorFilter::Validation);
  device->create_texture({"first", {0, 1}, TextureFormat::Rgba8Unorm, 1, TextureUsage::TextureBinding});
  device->create_texture({"second", {0, 1}, TextureFormat::Rgba8Unorm, 1, TextureUsage::TextureBinding});
  auto first = device->pop_error_scope();
  ASSERT_TRUE(first);
  EXPECT_THAT(first->message, HasSubstr("'first'"));
  device->push_error_scope(ErrorFilter::Validation);
  device->create_texture({"fine", {4, 4}, TextureFormat::Rgba8Unorm, 1, TextureUsage::TextureBinding});
  EXPECT_FALSE(device->pop_error_scope());
}

TEST_F(DeviceTest, GlErrorsOfAShaderThatDoesNotCompileReachTheScope) {
  device->push_error_scope(ErrorFilter::Validation);
  auto broken = device->create_shader_module(
      {"broken", {{"vs_main", ShaderStageKind::Vertex, glsl("void main() { gl_Position = undefined_name; }")},
                  {"fs_main", ShaderStageKind::Fragment, glsl("out vec4 c; void main() { c = vec4(1.0); }")}}});
  auto layout = device->create_pipeline_layout({"empty", {}});
  auto pipeline = device->create_render_pipeline({"quads", layout, {broken, "vs_main"}, {broken, "fs_main"},
                                                  {{TextureFormat::Rgba8Unorm}}});
  auto error = device->pop_error_scope();
  ASSERT_TRUE(error);
  EXPECT_THAT(error->message, HasSubstr("'quads'"));
  EXPECT_THAT(error->message, HasSubstr("vs_main"));
}

TEST_F(DeviceTest, DualSourceFactorsWithoutTheFeatureAreRefused) {
  auto made = adapter->request_device({"plain", Feature::None, adapter->limits()});
  ASSERT_TRUE(made);
  auto plain = *made;
  plain->push_error_scope(ErrorFilter::Validation);
  auto shaders = plain->create_shader_module(
      {"s", {{"v", ShaderStageKind::Vertex, glsl("void main() { gl_Position = vec4(0.0); }")},
             {"f", ShaderStageKind::Fragment, glsl("out vec4 c; void main() { c = vec4(1.0); }")}}});
  BlendState dual{{BlendFactor::Src1, BlendFactor::OneMinusSrc1}, {BlendFactor::One, BlendFactor::Zero}};
  plain->create_render_pipeline({"subpixel_sprites", plain->create_pipeline_layout({"l", {}}), {shaders, "v"},
                                 {shaders, "f"}, {{TextureFormat::Rgba8Unorm, dual, ColorWrites::Color}}});
  auto error = plain->pop_error_scope();
  ASSERT_TRUE(error);
  EXPECT_THAT(error->message, HasSubstr("DUAL_SOURCE_BLENDING"));
}

TEST_F(DeviceTest, AfterASimulatedLossTheNoticeFiresOnceAndLaterUseIsHarmless) {
  int notices = 0;
  device->on_device_lost([&](DeviceLostReason, const std::string&) { ++notices; });
  device->simulate_device_loss();
  device->simulate_device_loss();
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(device->is_lost());

  // Everything still answers, nothing reports an error, nothing crashes.
  auto texture = device->create_texture({"after", {8, 8}, TextureFormat::Rgba8Unorm, 1,
                                         TextureUsage::RenderAttachment | TextureUsage::CopySrc});
  auto buffer = device->create_buffer({"after", 64, BufferUsage::Uniform | BufferUsage::CopyDst});
  std::vector<std::byte> bytes(64);
  device->queue().write_buffer(buffer, 0, bytes);
  auto encoder = device->create_command_encoder("after");
  { auto pass = encoder.begin_render_pass({"after", {create_view(texture), nullptr, Color{1, 0, 0, 1}}}); }
  std::vector<CommandBuffer> buffers;
  buffers.push_back(encoder.finish());
  device->queue().submit(std::move(buffers));
  EXPECT_EQ(device->read_texture(texture).size(), 8u * 8u * 4u);
  device->simulate_device_loss();
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(uncaptured.empty());
}

TEST_F(DeviceTest, ATextureMadeOnAWorkerIsUsable) {
  std::shared_ptr<Texture> texture;
  std::thread([&] {
    texture = device->create_texture({"from_worker", {2, 1}, TextureFormat::Rgba8Unorm, 1,
                                      TextureUsage::CopyDst | TextureUsage::CopySrc | TextureUsage::TextureBinding});
  }).join();
  ASSERT_TRUE(texture->is_valid());
  const std::uint8_t texels[] = {1, 2, 3, 4, 5, 6, 7, 8};
  device->queue().write_texture({texture, 0, 0, {2, 1}}, std::as_bytes(std::span(texels)));
  auto bytes = device->read_texture(texture);
  ASSERT_EQ(bytes.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(int(bytes[i]), texels[i]);
}

TEST_F(DeviceTest, QueueAndEncodersUsedFromAWorkerStopTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([&] { device->queue(); }).join(),
               "The queue of GPU device 'zeph_device' was used on a thread other than the device's thread");
  EXPECT_DEATH(std::thread([&] { device->create_command_encoder("frame"); }).join(),
               "CommandEncoder with 'frame' label used on a thread other than its device's thread");
}

TEST_F(DeviceTest, InvalidCommandsInvalidateTheirEncoderWithTheFirstProblemNamed) {
  auto uniform_layout = device->create_bind_group_layout(
      {"paint_layout", {{.binding = 0, .kind = BindingKind::UniformBuffer, .has_dynamic_offset = true, .min_binding_size = 16}}});
  auto paints = device->create_buffer({"paints", 1024, BufferUsage::Uniform | BufferUsage::CopyDst});
  auto paint = device->create_bind_group({"paint", uniform_layout, {{0, BufferBinding{paints, 0, 16}}}});
  auto shaders = device->create_shader_module(
      {"s", {{"v", ShaderStageKind::Vertex, glsl("void main() { gl_Position = vec4(0.0); }")},
             {"f", ShaderStageKind::Fragment, glsl("out vec4 c; void main() { c = vec4(1.0); }")}}});
  auto layout = device->create_pipeline_layout({"paint_pipeline_layout", {uniform_layout}});
  auto rgba = device->create_render_pipeline({"rgba", layout, {shaders, "v"}, {shaders, "f"}, {{TextureFormat::Rgba8Unorm}}});
  auto bgra = device->create_render_pipeline({"bgra", layout, {shaders, "v"}, {shaders, "f"}, {{TextureFormat::Bgra8Unorm}}});
  auto texture = device->create_texture({"frame", {8, 8}, TextureFormat::Rgba8Unorm, 1,
                                         TextureUsage::RenderAttachment | TextureUsage::CopySrc | TextureUsage::CopyDst});
  auto sampled_only = device->create_texture({"atlas", {8, 8}, TextureFormat::Rgba8Unorm, 1, TextureUsage::TextureBinding});
  auto staging = device->create_buffer({"staging", 256, BufferUsage::CopySrc});
  struct Case {
    const char* problem;
    std::function<void(CommandEncoder&)> record;
  };
  auto in_pass = [&](std::function<void(RenderPass&)> body) {
    return [&, body](CommandEncoder& encoder) {
      auto pass = encoder.begin_render_pass({"frame", {create_view(texture), nullptr, Color{1, 0, 0, 1}}});
      body(pass);
    };
  };
  std::uint32_t misaligned[] = {100};
  std::uint32_t too_far[] = {1024};
  std::uint32_t fine[] = {0};
  const Case cases[] = {
      {"targets Bgra8Unorm with 1 samples, the attachment is Rgba8Unorm with 1", in_pass([&](RenderPass& p) { p.set_pipeline(bgra); })},
      {"dynamic offset 100 is not a multiple of", in_pass([&](RenderPass& p) { p.set_bind_group(0, paint, misaligned); })},
      {"reaches past the end of Buffer with 'paints' label", in_pass([&](RenderPass& p) { p.set_bind_group(0, paint, too_far); })},
      {"takes 1 dynamic offsets, 0 given", in_pass([&](RenderPass& p) { p.set_bind_group(0, paint); })},
      {"scissor (4, 4, 8, 8) reaches outside the 8x8 attachment", in_pass([&](RenderPass& p) { p.set_scissor_rect(4, 4, 8, 8); })},
      {"draw without a bind group at index 0", in_pass([&](RenderPass& p) { p.set_pipeline(rgba); p.draw(4); })},
      {"draw without a pipeline", in_pass([&](RenderPass& p) { p.set_bind_group(0, paint, fine); p.draw(4); })},
      {"Texture with 'atlas' label lacks the RENDER_ATTACHMENT usage",
       [&](CommandEncoder& e) { e.begin_render_pass({"atlas", {create_view(sampled_only), nullptr, Color{}}}); }},
      {"the copy reaches outside Texture with 'frame' label",
       [&](CommandEncoder& e) { e.copy_buffer_to_texture({staging, 0, 64, texture, 4, 4, {8, 8}}); }},
  };
  for (const auto& c : cases) {
    device->push_error_scope(ErrorFilter::Validation);
    auto encoder = device->create_command_encoder("frame");
    c.record(encoder);
    std::vector<CommandBuffer> buffers;
    buffers.push_back(encoder.finish());
    device->queue().submit(std::move(buffers));
    auto error = device->pop_error_scope();
    ASSERT_TRUE(error) << c.problem;
    EXPECT_THAT(error->message, HasSubstr("CommandEncoder with 'frame' label")) << c.problem;
    EXPECT_THAT(error->message, HasSubstr(c.problem));
    // Nothing of an invalid encoder runs, not even its clear.
    auto bytes = device->read_texture(texture);
    EXPECT_EQ(int(bytes[0]), 0) << c.problem;
  }
}

TEST_F(DeviceTest, RequestsBeyondTheAdapterAreRefusedWithTheLimitNamed) {
  auto limits = adapter->limits();
  limits.max_texture_dimension_2d += 1;
  auto refused = adapter->request_device({"too_big", Feature::None, limits});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("Limit 'max_texture_dimension_2d'"));
}

}  // namespace
}  // namespace zeph::gpu::test
