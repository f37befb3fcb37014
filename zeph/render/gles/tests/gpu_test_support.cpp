#include "gpu_test_support.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

namespace zeph::gpu::test {

namespace {
std::string& home_folder() {
  static std::string folder;
  return folder;
}

void remove_home() {
  std::error_code ignored;
  if (!home_folder().empty()) std::filesystem::remove_all(home_folder(), ignored);
}

// Before main: Mesa reads these when EGL is first initialised.
const bool environment_ready = [] {
  use_software_gpu_environment();
  return true;
}();
}  // namespace

void use_software_gpu_environment() {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("LP_NUM_THREADS", "2", 1);
  if (home_folder().empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zeph-gpu-home-XXXXXX").string();
    if (mkdtemp(pattern.data())) {
      home_folder() = pattern;
      setenv("HOME", pattern.c_str(), 1);
      std::atexit(remove_home);
    }
  }
}

std::ostream& operator<<(std::ostream& out, const Pixel& p) {
  return out << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

::testing::AssertionResult near(const Pixel& actual, const Pixel& expected, int tolerance) {
  if (std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
      std::abs(actual.b - expected.b) <= tolerance && std::abs(actual.a - expected.a) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual << " is not within " << tolerance << " of " << expected;
}

std::string glsl(const std::string& body) {
  // Extension lines must come before anything else of the shader.
  std::string extensions, rest;
  std::size_t start = 0;
  while (start < body.size()) {
    auto end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    auto line = body.substr(start, end - start + 1);
    (line.starts_with("#extension") ? extensions : rest) += line;
    start = end + 1;
  }
  return "#version 310 es\n" + extensions +
         "precision highp float;\nprecision highp int;\nprecision highp usampler2D;\n" + rest;
}

void DeviceTest::SetUp() {
  (void)environment_ready;
  auto created = gles::create_instance();
  ASSERT_TRUE(created) << created.error();
  instance = *created;
  auto adapters = instance->enumerate_adapters();
  ASSERT_FALSE(adapters.empty());
  adapter = adapters.front();
  auto made = adapter->request_device({"zeph_device", adapter->features(), adapter->limits()});
  ASSERT_TRUE(made) << made.error();
  device = *made;
  device->on_uncaptured_error([this](const Error& error) { uncaptured.push_back(error); });
}

void DeviceTest::TearDown() {
  for (const auto& error : uncaptured) ADD_FAILURE() << "uncaptured GPU error: " << error.message;
}

std::shared_ptr<Texture> DeviceTest::target(std::uint32_t width, std::uint32_t height, TextureFormat format,
                                            std::uint32_t samples) {
  auto usage = samples > 1 ? TextureUsage::RenderAttachment
                           : TextureUsage::RenderAttachment | TextureUsage::CopySrc | TextureUsage::TextureBinding |
                                 TextureUsage::CopyDst;
  return device->create_texture({"target", {width, height}, format, samples, usage});
}

std::shared_ptr<Buffer> DeviceTest::buffer(BufferUsage usage, std::span<const std::byte> contents) {
  auto made = device->create_buffer({"test_buffer", contents.size(), usage, true});
  std::ranges::copy(contents, made->mapped_range().begin());
  made->unmap();
  return made;
}

std::shared_ptr<ShaderModule> DeviceTest::module(const std::string& label, const std::string& vertex,
                                                 const std::string& fragment, std::vector<TextureSamplerPair> pairs) {
  return device->create_shader_module({label,
                                       {{"vs_main", ShaderStageKind::Vertex, glsl(vertex)},
                                        {"fs_main", ShaderStageKind::Fragment, glsl(fragment)}},
                                       std::move(pairs)});
}

std::shared_ptr<RenderPipeline> DeviceTest::pipeline(const std::shared_ptr<ShaderModule>& shaders,
                                                     std::vector<std::shared_ptr<BindGroupLayout>> layouts,
                                                     ColorTargetState target, std::uint32_t samples,
                                                     PrimitiveTopology topology) {
  auto layout = device->create_pipeline_layout({"test_layout", std::move(layouts)});
  return device->create_render_pipeline(
      {"test_pipeline", layout, {shaders, "vs_main"}, {shaders, "fs_main"}, {target}, topology, samples});
}

std::vector<Pixel> DeviceTest::pixels(const std::shared_ptr<Texture>& texture) {
  auto bytes = device->read_texture(texture);
  std::vector<Pixel> image;
  for (std::size_t i = 0; i + 3 < bytes.size(); i += 4)
    image.push_back({int(bytes[i]), int(bytes[i + 1]), int(bytes[i + 2]), int(bytes[i + 3])});
  return image;
}

}  // namespace zeph::gpu::test
