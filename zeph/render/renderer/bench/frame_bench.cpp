// Whole frames on Mesa's software rasterizer at 1280 × 800: the all-primitives
// scene and a text-heavy scene of 15,000 glyph sprites, timed for the CPU
// encode (sizing, uploads, passes and the submit) and for the whole frame
// with the read-back; and the heap allocations of one steady-state frame.
//   cmake --build build/test --target zeph_render_frame_bench && build/test/zeph/render/renderer/zeph_render_frame_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "frame_fixture.hpp"

namespace {

std::atomic<std::uint64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace gpu = zeph::gpu;
namespace frame = zeph_gpu_renderer::renderer::frame;
namespace scene = zeph::scene;

struct Bench {
  Bench() {
    gpu::test::use_software_gpu_environment();
    instance = *gpu::gles::create_instance();
    adapter = instance->enumerate_adapters().front();
    device = *adapter->request_device({"bench", adapter->features(), adapter->limits()});
    frame::ResourceSettings settings;
    settings.format = gpu::TextureFormat::Rgba8Unorm;
    settings.path_sample_count = zeph_gpu_renderer::renderer::pipelines::path_sample_count(*adapter, settings.format);
    settings.instance_storage_buffers = true;
    settings.dual_source_blending = true;
    settings.font = zeph_gpu_renderer::renderer::pipelines::font_rasterization_uniforms(nullptr, nullptr, nullptr);
    resources = std::make_unique<frame::GpuResources>(device, settings);
    atlas = std::make_shared<zeph_gpu_renderer::renderer::atlas::GpuAtlas>(device, gpu::TextureFormat::Rgba8Unorm);
    surface = device->create_texture({"surface", {1280, 800}, gpu::TextureFormat::Rgba8Unorm, 1,
                                      gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
    frame::test::paint_all_primitives(all_primitives, *atlas, *device);
    all_primitives.finish();
    std::vector<scene::AtlasTile> tiles;
    for (std::uint32_t g = 0; g < 96; ++g)
      tiles.push_back(frame::test::atlas_tile(*atlas, 100 + g, scene::AtlasTextureKind::Monochrome, 12,
                                              [g](int x, int y, int) { return std::uint8_t((x * 17 + y * 29 + g * 7) & 255); }));
    for (int i = 0; i < 15000; ++i) {
      scene::MonochromeSprite glyph;
      glyph.bounds = {{float((i % 160) * 8), float((i / 160) * 8.5f)}, {8, 12}};
      glyph.content_mask = frame::test::mask_of(1280, 800);
      glyph.color = {0.0f, 0.0f, 0.1f, 1.0f};
      glyph.tile = tiles[std::size_t(i) % tiles.size()];
      text_heavy.insert_primitive(glyph);
    }
    text_heavy.finish();
  }

  bool draw(const scene::Scene& s) {
    return frame::draw_frame(*resources, state, *atlas, errors, s, {surface, 1280, 800, false, false});
  }

  std::shared_ptr<gpu::Instance> instance;
  std::shared_ptr<gpu::Adapter> adapter;
  std::shared_ptr<gpu::Device> device;
  std::unique_ptr<frame::GpuResources> resources;
  std::shared_ptr<zeph_gpu_renderer::renderer::atlas::GpuAtlas> atlas;
  zeph_gpu_renderer::context::LastErrorSlot errors;
  frame::FrameState state;
  std::shared_ptr<gpu::Texture> surface;
  scene::Scene all_primitives, text_heavy;
};

Bench& bench() {
  static Bench made;
  return made;
}

const scene::Scene& scene_of(const benchmark::State& state) {
  return state.range(0) == 0 ? bench().all_primitives : bench().text_heavy;
}

void encode(benchmark::State& state) {
  auto& b = bench();
  const auto& s = scene_of(state);
  b.draw(s);
  b.device->read_texture(b.surface);
  for (auto _ : state) {
    benchmark::DoNotOptimize(b.draw(s));
    state.PauseTiming();
    b.device->read_texture(b.surface);  // the GPU's work stays out of the next encode
    state.ResumeTiming();
  }
  state.SetLabel(state.range(0) == 0 ? "all primitives" : "15,000 glyphs");
}

void frame_with_readback(benchmark::State& state) {
  auto& b = bench();
  const auto& s = scene_of(state);
  for (auto _ : state) {
    b.draw(s);
    benchmark::DoNotOptimize(b.device->read_texture(b.surface));
  }
  state.SetLabel(state.range(0) == 0 ? "all primitives" : "15,000 glyphs");
}

void allocations_per_frame(benchmark::State& state) {
  auto& b = bench();
  const auto& s = scene_of(state);
  for (int warm = 0; warm < 3; ++warm) b.draw(s);
  b.device->read_texture(b.surface);
  std::uint64_t counted = 0, frames = 0;
  for (auto _ : state) {
    const auto before = allocations.load();
    b.draw(s);
    counted += allocations.load() - before;
    ++frames;
    state.PauseTiming();
    b.device->read_texture(b.surface);
    state.ResumeTiming();
  }
  state.counters["allocations"] = double(counted) / double(frames);
  state.SetLabel(state.range(0) == 0 ? "all primitives" : "15,000 glyphs");
}

BENCHMARK(encode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(frame_with_readback)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(allocations_per_frame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
