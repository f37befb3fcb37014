// What the GL adapters report, and how the capability overrides lower it.
#include "gpu_test_support.hpp"

namespace zeph::gpu::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::shared_ptr<Adapter> first_adapter(const gles::CapabilityOverrides& overrides = {}) {
  auto instance = gles::create_instance({overrides});
  if (!instance) return nullptr;
  auto adapters = (*instance)->enumerate_adapters();
  return adapters.empty() ? nullptr : adapters.front();
}

TEST(GlAdapter, LlvmpipeIsASoftwareAdapterWithEverythingTheRendererUses) {
  use_software_gpu_environment();
  auto adapter = first_adapter();
  ASSERT_TRUE(adapter);
  const auto& info = adapter->info();
  EXPECT_THAT(info.name, StartsWith("llvmpipe"));
  EXPECT_EQ(info.device_type, DeviceType::Cpu);
  EXPECT_EQ(info.backend, Backend::Gl);
  EXPECT_THAT(info.driver_info, HasSubstr("OpenGL ES 3"));
  EXPECT_FALSE(info.driver.empty());
  EXPECT_TRUE(adapter->storage_stages().vertex);
  EXPECT_TRUE(adapter->storage_stages().fragment);
  EXPECT_TRUE(contains(adapter->features(), Feature::DualSourceBlending));
  // The renderer asks for the baseline: the adapter must offer it.
  EXPECT_EQ(adapter->limits().first_unsupported(Limits::portable_baseline()), std::nullopt);
  auto atlas = TextureUsage::CopyDst | TextureUsage::TextureBinding;
  EXPECT_TRUE(contains(adapter->format_features(TextureFormat::Bgra8Unorm).allowed_usages, atlas));
  EXPECT_TRUE(adapter->format_features(TextureFormat::Rgba8Unorm).supports_sample_count(4));
  EXPECT_FALSE(adapter->format_features(TextureFormat::Rgba32Uint).filterable);
  EXPECT_FALSE(adapter->format_features(TextureFormat::Rgba32Uint).supports_sample_count(4));
}

TEST(GlAdapter, CapabilityOverridesLowerWhatTheAdapterReports) {
  use_software_gpu_environment();
  Limits small = Limits::portable_baseline();
  small.max_texture_dimension_2d = 2048;
  struct Case {
    const char* name;
    gles::CapabilityOverrides overrides;
  };
  for (const auto& c : {Case{"no vertex storage", {.no_vertex_storage = true}},
                        Case{"no dual source", {.no_dual_source = true}},
                        Case{"no Bgra8 usage", {.no_bgra8_usage = true}},
                        Case{"lower limits", {.limits = small}},
                        Case{"two samples", {.max_sample_count = 2}},
                        Case{"one sample", {.max_sample_count = 1}}}) {
    auto adapter = first_adapter(c.overrides);
    ASSERT_TRUE(adapter) << c.name;
    const auto& o = c.overrides;
    EXPECT_EQ(adapter->storage_stages().vertex, !o.no_vertex_storage) << c.name;
    EXPECT_EQ(adapter->limits().max_storage_buffers_per_shader_stage == 0, o.no_vertex_storage) << c.name;
    EXPECT_EQ(contains(adapter->features(), Feature::DualSourceBlending), !o.no_dual_source) << c.name;
    EXPECT_EQ(any(adapter->format_features(TextureFormat::Bgra8Unorm).allowed_usages), !o.no_bgra8_usage) << c.name;
    EXPECT_EQ(adapter->limits().max_texture_dimension_2d == 2048, o.limits.has_value()) << c.name;
    auto samples = adapter->format_features(TextureFormat::Rgba8Unorm);
    // llvmpipe offers 4 samples only: below that, one sample is all that is left.
    std::uint32_t most = o.max_sample_count.value_or(4);
    EXPECT_EQ(samples.supports_sample_count(4), most >= 4) << c.name;
    EXPECT_FALSE(samples.supports_sample_count(2) && most < 2) << c.name;
    EXPECT_TRUE(samples.supports_sample_count(1)) << c.name;
  }
}

}  // namespace
}  // namespace zeph::gpu::test
