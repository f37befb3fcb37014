// Creating every pipeline at start-up on Mesa's software rasterizer, each
// iteration on a fresh device, so every program is compiled and linked:
//   cmake --build build/test --target zeph_render_pipelines_bench && build/test/zeph/render/renderer/zeph_render_pipelines_bench
// Mesa's own shader cache lives in HOME; a temporary HOME starts it empty.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "zeph/gpu/gles.hpp"
#include "zeph_gpu_renderer/renderer/pipelines.hpp"

namespace {

namespace gpu = zeph::gpu;
namespace pipelines = zeph_gpu_renderer::renderer::pipelines;

const bool environment_ready = [] {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  setenv("LP_NUM_THREADS", "2", 0);
  std::string home = (std::filesystem::temp_directory_path() / "zeph-pipelines-bench-XXXXXX").string();
  if (mkdtemp(home.data())) setenv("HOME", home.c_str(), 1);
  return true;
}();

void create_every_pipeline(benchmark::State& state) {
  (void)environment_ready;
  bool storage = state.range(0) != 0;
  auto instance = gpu::gles::create_instance();
  auto adapter = (*instance)->enumerate_adapters().front();
  for (auto _ : state) {
    auto device = *adapter->request_device({"zeph_device", adapter->features(), adapter->limits()});
    auto layouts = pipelines::create_bind_group_layouts(*device, storage);
    auto set = pipelines::create_pipelines(*device, gpu::TextureFormat::Bgra8Unorm, gpu::CompositeAlphaMode::Opaque, 4,
                                           true, storage, layouts);
    benchmark::DoNotOptimize(set.quads);
  }
  state.SetLabel(storage ? "storage buffers" : "data texture");
}
BENCHMARK(create_every_pipeline)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
