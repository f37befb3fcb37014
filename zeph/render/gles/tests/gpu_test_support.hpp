#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zeph/gpu/format_text.hpp"
#include "zeph/gpu/gles.hpp"
#include "zeph/gpu/gles/binding_table.h"
#include "zeph/gpu/instance.hpp"

namespace zeph::gpu::test {

// Sets the software-rendering environment for this test process: Mesa's
// llvmpipe with two threads, and a HOME of its own (Mesa's shader cache).
void use_software_gpu_environment();

struct Pixel {
  int r, g, b, a;
  bool operator==(const Pixel&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Pixel& p);

// Expects every channel within `tolerance`.
::testing::AssertionResult near(const Pixel& actual, const Pixel& expected, int tolerance = 1);

// A surfaceless GL device on the first adapter, with every error that no
// scope catches collected in `uncaptured`.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::shared_ptr<Texture> target(std::uint32_t width, std::uint32_t height,
                                  TextureFormat format = TextureFormat::Rgba8Unorm, std::uint32_t samples = 1);
  std::shared_ptr<Buffer> buffer(BufferUsage usage, std::span<const std::byte> contents);
  template <typename T>
  std::shared_ptr<Buffer> buffer_of(BufferUsage usage, const std::vector<T>& records) {
    return buffer(usage, std::as_bytes(std::span(records)));
  }
  std::shared_ptr<ShaderModule> module(const std::string& label, const std::string& vertex, const std::string& fragment,
                                       std::vector<TextureSamplerPair> pairs = {});
  std::shared_ptr<RenderPipeline> pipeline(const std::shared_ptr<ShaderModule>& shaders,
                                           std::vector<std::shared_ptr<BindGroupLayout>> layouts, ColorTargetState target,
                                           std::uint32_t samples = 1,
                                           PrimitiveTopology topology = PrimitiveTopology::TriangleStrip);
  // Reads an 8-bit texture back as pixels, rows top first.
  std::vector<Pixel> pixels(const std::shared_ptr<Texture>& texture);
  Pixel at(const std::vector<Pixel>& image, std::uint32_t width, std::uint32_t x, std::uint32_t y) const {
    return image[std::size_t(y) * width + x];
  }

  std::shared_ptr<Instance> instance;
  std::shared_ptr<Adapter> adapter;
  std::shared_ptr<Device> device;
  std::vector<Error> uncaptured;
};

// "#version 310 es" with the precision lines every stage needs.
std::string glsl(const std::string& body);

}  // namespace zeph::gpu::test
