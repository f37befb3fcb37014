// Errors, device loss and threads of the GL device.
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

TEST_F(DeviceTest, RequestsBeyondTheAdapterAreRefusedWithTheLimitNamed) {
  auto limits = adapter->limits();
  limits.max_texture_dimension_2d += 1;
  auto refused = adapter->request_device({"too_big", Feature::None, limits});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("Limit 'max_texture_dimension_2d'"));
}

}  // namespace
}  // namespace zeph::gpu::test
