// Timings of the GL device on Mesa's software rasterizer:
//   cmake --build build/test --target zeph_gpu_gles_bench && build/test/zeph/render/gles/zeph_gpu_gles_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>

#include "zeph/gpu/gles.hpp"
#include "zeph/gpu/gles/binding_table.h"

namespace {

namespace gpu = zeph::gpu;

struct Rect {
  float x, y, width, height, r, g, b, a;
};

const char* vertex_source = R"(#version 310 es
precision highp float;
layout(std140, binding = 0) uniform Globals { vec2 viewport; vec2 pad; } globals;
struct Rect { vec4 bounds; vec4 color; };
layout(std430, binding = 8) readonly buffer Rects { Rect rects[]; } instances;
uniform int SPIRV_Cross_BaseInstance;
flat out vec4 v_color;
void main() {
  Rect r = instances.rects[gl_InstanceID + SPIRV_Cross_BaseInstance];
  vec2 unit = vec2(float(gl_VertexID & 1), float((gl_VertexID & 2) >> 1));
  vec2 p = r.bounds.xy + unit * r.bounds.zw;
  gl_Position = vec4(2.0 * p.x / globals.viewport.x - 1.0, 1.0 - 2.0 * p.y / globals.viewport.y, 0.0, 1.0);
  gl_Position.y = -gl_Position.y;
  v_color = r.color;
})";

const char* fragment_source = R"(#version 310 es
precision highp float;
flat in vec4 v_color;
layout(location = 0) out vec4 color;
void main() { color = v_color; })";

// One device, the rectangle pipeline and its layouts.
struct Scene {
  Scene() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    auto instance = gpu::gles::create_instance();
    auto adapter = (*instance)->enumerate_adapters().front();
    device = *adapter->request_device({"zeph_device", adapter->features(), adapter->limits()});
    globals_layout = device->create_bind_group_layout({"globals_layout", {{.binding = 0, .kind = gpu::BindingKind::UniformBuffer}}});
    instances_layout =
        device->create_bind_group_layout({"instances_layout", {{.binding = 0, .kind = gpu::BindingKind::StorageBuffer}}});
    auto module = device->create_shader_module({"rects",
                                                {{"vs", gpu::ShaderStageKind::Vertex, vertex_source},
                                                 {"fs", gpu::ShaderStageKind::Fragment, fragment_source}}});
    pipeline = device->create_render_pipeline(
        {"quads", device->create_pipeline_layout({"instance_pipeline_layout", {globals_layout, instances_layout}}),
         {module, "vs"}, {module, "fs"}, {{gpu::TextureFormat::Bgra8Unorm, gpu::BlendState::alpha_blending()}}});
  }

  std::shared_ptr<gpu::Buffer> buffer(gpu::BufferUsage usage, const void* data, std::size_t size) {
    auto made = device->create_buffer({"bench", size, usage, true});
    std::memcpy(made->mapped_range().data(), data, size);
    made->unmap();
    return made;
  }

  std::shared_ptr<gpu::BindGroup> globals(float width, float height) {
    float values[4] = {width, height, 0, 0};
    return device->create_bind_group(
        {"globals", globals_layout, {{0, gpu::BufferBinding{buffer(gpu::BufferUsage::Uniform, values, sizeof values)}}}});
  }

  std::shared_ptr<gpu::BindGroup> rects(const std::vector<Rect>& records) {
    return device->create_bind_group(
        {"instances", instances_layout,
         {{0, gpu::BufferBinding{buffer(gpu::BufferUsage::Storage, records.data(), records.size() * sizeof(Rect))}}}});
  }

  std::shared_ptr<gpu::Texture> target(std::uint32_t width, std::uint32_t height) {
    return device->create_texture({"target", {width, height}, gpu::TextureFormat::Bgra8Unorm, 1,
                                   gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
  }

  std::shared_ptr<gpu::Device> device;
  std::shared_ptr<gpu::BindGroupLayout> globals_layout, instances_layout;
  std::shared_ptr<gpu::RenderPipeline> pipeline;
};

// 10,000 translucent 12 × 12 quads over a 1280 × 800 target in one pass, from submit to readback.
void TenThousandInstancedQuads(benchmark::State& state) {
  Scene scene;
  std::vector<Rect> records;
  for (int i = 0; i < 10000; ++i)
    records.push_back({float(i * 13 % 1268), float(i * 7 % 788), 12, 12, float(i % 3) / 2, 0.5f, 0.25f, 0.75f});
  auto globals = scene.globals(1280, 800);
  auto rects = scene.rects(records);
  auto target = scene.target(1280, 800);
  auto view = gpu::create_view(target);
  for (auto _ : state) {
    auto encoder = scene.device->create_command_encoder("frame");
    {
      auto pass = encoder.begin_render_pass({"frame", {view, nullptr, gpu::Color{1, 1, 1, 1}}});
      pass.set_pipeline(scene.pipeline);
      pass.set_bind_group(0, globals);
      pass.set_bind_group(1, rects);
      pass.draw(4, 10000);
    }
    std::vector<gpu::CommandBuffer> buffers;
    buffers.push_back(encoder.finish());
    scene.device->queue().submit(std::move(buffers));
    benchmark::DoNotOptimize(scene.device->read_texture(target));
  }
}
BENCHMARK(TenThousandInstancedQuads)->Unit(benchmark::kMillisecond);

// One submit of 50 small passes (a 64 × 64 target each, one quad), finished by a 1 × 1 readback.
void FiftySmallPassesPerSubmit(benchmark::State& state) {
  Scene scene;
  auto globals = scene.globals(64, 64);
  auto rects = scene.rects({{8, 8, 32, 32, 1, 0, 0, 1}});
  std::vector<std::shared_ptr<gpu::TextureView>> views;
  for (int i = 0; i < 50; ++i) views.push_back(gpu::create_view(scene.target(64, 64)));
  auto fence = scene.target(1, 1);
  for (auto _ : state) {
    auto encoder = scene.device->create_command_encoder("frame");
    for (const auto& view : views) {
      auto pass = encoder.begin_render_pass({"small", {view, nullptr, gpu::Color{0, 0, 0, 0}}});
      pass.set_pipeline(scene.pipeline);
      pass.set_bind_group(0, globals);
      pass.set_bind_group(1, rects);
      pass.draw(4);
    }
    std::vector<gpu::CommandBuffer> buffers;
    buffers.push_back(encoder.finish());
    scene.device->queue().submit(std::move(buffers));
    benchmark::DoNotOptimize(scene.device->read_texture(fence));
  }
}
BENCHMARK(FiftySmallPassesPerSubmit)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
