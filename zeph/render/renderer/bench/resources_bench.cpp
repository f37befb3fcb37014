// The atlas and the frame storage on Mesa's software rasterizer:
//   cmake --build build/test --target zeph_render_resources_bench && build/test/zeph/render/renderer/zeph_render_resources_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "zeph/gpu/gles.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph_gpu_renderer/renderer/atlas.hpp"
#include "zeph_gpu_renderer/renderer/atlas_allocator.hpp"
#include "zeph_gpu_renderer/renderer/buffers.hpp"

namespace {

namespace gpu = zeph::gpu;
namespace renderer = zeph_gpu_renderer::renderer;

const bool environment_ready = [] {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  setenv("LP_NUM_THREADS", "2", 0);
  std::string home = (std::filesystem::temp_directory_path() / "zeph-resources-bench-XXXXXX").string();
  if (mkdtemp(home.data())) setenv("HOME", home.c_str(), 1);
  return true;
}();

std::shared_ptr<gpu::Device> make_device() {
  (void)environment_ready;
  static auto instance = *gpu::gles::create_instance();
  auto adapter = instance->enumerate_adapters().front();
  return *adapter->request_device({"bench", adapter->features(), adapter->limits()});
}

// 10,000 glyph-sized tiles (8 to 24 texels a side) inserted, then flushed
// and submitted, into a fresh atlas each iteration.
void atlas_insert_and_flush(benchmark::State& state) {
  auto device = make_device();
  std::mt19937 random(5);
  struct Glyph {
    zeph::text_system::GlyphRasterParams params;
    zeph::scene::RasterizedGlyph raster;
  };
  std::vector<Glyph> glyphs(10000);
  for (std::uint32_t i = 0; i < glyphs.size(); ++i) {
    glyphs[i].params.font = {0x8000000000000001ULL};
    glyphs[i].params.glyph = {i};
    const auto w = std::int32_t(8 + random() % 17), h = std::int32_t(8 + random() % 17);
    glyphs[i].raster = {std::vector<std::uint8_t>(std::size_t(w * h), 128), {0, 0}, {w, h}};
  }
  std::size_t pages = 0;
  for (auto _ : state) {
    renderer::atlas::GpuAtlas atlas(device, gpu::TextureFormat::Bgra8Unorm);
    for (const auto& glyph : glyphs) {
      auto entry = atlas.get_or_insert_glyph(
          glyph.params, [&]() -> std::expected<zeph::scene::RasterizedGlyph, zeph::scene::AtlasError> {
            return glyph.raster;
          });
      benchmark::DoNotOptimize(entry);
    }
    atlas.flush_uploads();
    device->queue().submit({});
    pages = 0;
    while (atlas.texture({std::uint32_t(pages), zeph::scene::AtlasTextureKind::Monochrome})) ++pages;
  }
  state.counters["pages"] = double(pages);
}
BENCHMARK(atlas_insert_and_flush)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 1024 × 1024 page filled with glyph sizes until 200 requests in a row
// find no room: the share of its texels that tiles cover.
void allocator_occupancy(benchmark::State& state) {
  double occupancy = 0;
  for (auto _ : state) {
    std::mt19937 random(9);
    renderer::atlas_allocator::AtlasAllocator allocator(1024, 1024);
    std::uint64_t covered = 0;
    for (int misses = 0; misses < 200;) {
      const auto w = 8 + random() % 17, h = 8 + random() % 17;
      if (allocator.allocate(w, h)) {
        covered += std::uint64_t(w) * h;
        misses = 0;
      } else {
        ++misses;
      }
    }
    occupancy = double(covered) / (1024.0 * 1024.0) * 100.0;
  }
  state.counters["occupancy_percent"] = occupancy;
}
BENCHMARK(allocator_occupancy)->Unit(benchmark::kMillisecond);

// One frame of about 300 KB in 20 batches: ensure, begin, 20 pushes, end.
// The submit that hands the views to the driver is outside the timing.
void frame_storage_cycle(benchmark::State& state) {
  const auto mode = state.range(0) ? renderer::buffers::InstanceMode::Storage
                                   : renderer::buffers::InstanceMode::DataTexture;
  auto device = make_device();
  auto layouts = renderer::pipelines::create_bind_group_layouts(*device, mode == renderer::buffers::InstanceMode::Storage);
  renderer::buffers::InstanceArena arena(device, layouts, mode);
  std::vector<zeph::scene::Quad> quads(60);
  std::vector<zeph::scene::MonochromeSprite> sprites(117);
  zeph::scene::RenderPlan plan;
  for (std::size_t i = 0; i < 10; ++i) {
    plan.steps.push_back(zeph::scene::QuadsStep{false, {0, quads.size()}});
    plan.steps.push_back(zeph::scene::MonochromeSpritesStep{{0, sprites.size()}, {}});
  }
  const auto size = renderer::buffers::frame_storage_size(plan, mode);
  for (auto _ : state) {
    if (!arena.ensure(size.bytes, size.batches) || !arena.begin_frame(size.bytes, size.batches)) {
      state.SkipWithError("the frame did not fit");
      break;
    }
    for (std::size_t i = 0; i < 10; ++i) {
      benchmark::DoNotOptimize(arena.push(std::span<const zeph::scene::Quad>(quads)));
      benchmark::DoNotOptimize(arena.push(std::span<const zeph::scene::MonochromeSprite>(sprites)));
    }
    auto encoder = device->create_command_encoder("zeph_frame");
    arena.end_frame(encoder);
    state.PauseTiming();
    std::vector<gpu::CommandBuffer> buffers;
    buffers.push_back(encoder.finish());
    device->queue().submit(std::move(buffers));
    state.ResumeTiming();
  }
  state.counters["frame_bytes"] = double(size.bytes);
  state.SetLabel(mode == renderer::buffers::InstanceMode::Storage ? "storage buffer" : "data texture");
}
BENCHMARK(frame_storage_cycle)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
