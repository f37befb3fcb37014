// read_active_build_target on a 1 MiB settings asset: the type tree, a
// blob that fills the file, and the target field after it.
#include <benchmark/benchmark.h>

#include "../tests/fixture_writer.hpp"
#include "quarn_build_target/build_target.hpp"

namespace {

using build_target_test::Bytes;
using build_target_test::field;

std::string one_mebibyte_asset() {
  build_target_test::Fixture f;
  f.types.push_back({162, field("EditorUserBuildSettings", "Base",
                                {field("TypelessData", "m_Cache"), field("int", "m_ActiveBuildTarget")})});
  Bytes data(false);
  const std::uint32_t blob = 1'048'576 - 4096;
  data.u32(blob);
  data.raw(std::string(blob, 'x'));
  data.i32(24);
  f.objects.push_back({1, 0, data.str()});
  return build_target_test::write_file(f);
}

void ReadActiveBuildTarget(benchmark::State& state) {
  const std::string asset = one_mebibyte_asset();
  for (auto _ : state) {
    auto result = quarn_build_target::build_target::read_active_build_target(asset);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(asset.size()));
}
BENCHMARK(ReadActiveBuildTarget);

}  // namespace

BENCHMARK_MAIN();
