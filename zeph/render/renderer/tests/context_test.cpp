// Choosing the backend, the adapter and the renderer's capabilities, over scripted backends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_backend.hpp"
#include "foundation/log.hpp"

namespace zeph_gpu_renderer::test {
namespace {

using context::ContextBackend;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::vector<std::string>& records() {
  static std::vector<std::string> lines;
  return lines;
}

void capture(const foundation::log::Record& record) {
  records().push_back(std::string(foundation::log::level_name(record.level)) + " " + std::string(record.target) + ": " +
                      std::string(record.message));
}

std::string info(const std::string& message) { return "info zeph_gpu_renderer::context: " + message; }
std::string warn(const std::string& message) { return "warn zeph_gpu_renderer::context: " + message; }
std::string error(const std::string& message) { return "error zeph_gpu_renderer::context: " + message; }

AdapterScript adapter(std::string name, gpu::DeviceType type, std::uint32_t vendor = 0x10de, std::uint32_t device = 0x1234) {
  AdapterScript script;
  script.info.name = std::move(name);
  script.info.device_type = type;
  script.info.vendor = vendor;
  script.info.device = device;
  return script;
}

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QIV_DEVICE_ID");
    records().clear();
    foundation::log::set_sink(capture);
    foundation::log::set_max_level(foundation::log::Level::Trace);
  }

  // Vulkan fails to start unless given adapters; Gl has the ones given.
  void backends(std::vector<AdapterScript> gl, std::optional<std::vector<AdapterScript>> vulkan = std::nullopt) {
    gl_instance = std::make_shared<FakeInstance>(gpu::Backend::Gl, std::move(gl));
    if (vulkan) vulkan_instance = std::make_shared<FakeInstance>(gpu::Backend::Vulkan, std::move(*vulkan));
  }

  context::InstanceFactory factory() {
    return [this](ContextBackend backend) -> std::expected<std::shared_ptr<gpu::Instance>, std::string> {
      if (backend == ContextBackend::Gl) return gl_instance;
      if (vulkan_instance) return vulkan_instance;
      return std::unexpected(std::string(context::vulkan_not_built_text));
    };
  }

  std::expected<context::GpuContext, context::NativeBackendFallbackError> create(
      std::optional<ContextBackend> preferred = std::nullopt, bool skip_software = false,
      std::optional<context::PreferredAdapter> preferred_adapter = std::nullopt,
      std::optional<context::GpuDeviceRequirements> requirements = std::nullopt) {
    return context::create_context("a GPU context for the window", preferred, gpu::XcbWindowHandle{}, preferred_adapter,
                                   skip_software, requirements, factory());
  }

  std::shared_ptr<FakeInstance> gl_instance, vulkan_instance;
};

TEST(DeviceIdFilter, ParsesFourHexDigitsWithAnOptionalPrefix) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> id;
  };
  for (auto [text, id] : {Case{"0x10DE", 0x10de}, Case{"10de", 0x10de}, Case{"0X10de", 0x10de}, Case{"0000", 0},
                          Case{"10de0", std::nullopt}, Case{"0xg123", std::nullopt}, Case{"0x", std::nullopt},
                          Case{"", std::nullopt}, Case{"0x0x10", std::nullopt}, Case{" 10de", std::nullopt}}) {
    auto parsed = context::parse_device_id(text);
    if (id) {
      ASSERT_TRUE(parsed) << text;
      EXPECT_EQ(*parsed, *id) << text;
    } else {
      ASSERT_FALSE(parsed) << text;
      EXPECT_EQ(parsed.error(), "Expected a 4 digit PCI ID in hexadecimal format") << text;
    }
  }
}

TEST_F(ContextTest, AMalformedOrNonUnicodeDeviceIdIsLoggedAndIgnored) {
  EXPECT_FALSE(context::device_id_filter("\xff\xfe"));
  EXPECT_FALSE(context::device_id_filter("10de0"));
  EXPECT_FALSE(context::device_id_filter(nullptr));
  EXPECT_EQ(context::device_id_filter("0x10DE"), 0x10de);
  EXPECT_THAT(records(),
              ElementsAre(error("Failed to read value of `QIV_DEVICE_ID` environment variable: not valid Unicode"),
                          error("Failed to parse device ID from `QIV_DEVICE_ID` environment variable: Expected a 4 digit "
                                "PCI ID in hexadecimal format")));
}

TEST(AdapterOrder, FilterThenPreferredAdapterThenDeviceType) {
  using T = gpu::DeviceType;
  std::vector<gpu::AdapterInfo> adapters = {
      {"cpu", 0x10005, 0, T::Cpu},           {"integrated", 0x8086, 0x9a49, T::IntegratedGpu},
      {"virtual", 0x1af4, 0x1050, T::VirtualGpu}, {"discrete", 0x10de, 0x2484, T::DiscreteGpu},
      {"other", 0x1234, 0x1111, T::Other},
  };
  struct Case {
    const char* name;
    std::optional<std::uint16_t> filter;
    std::optional<context::PreferredAdapter> preferred;
    std::vector<std::size_t> order;
  };
  for (const auto& c : {
           Case{"by type", std::nullopt, std::nullopt, {3, 1, 4, 2, 0}},
           Case{"filter on the integrated GPU", 0x9a49, std::nullopt, {1, 3, 4, 2, 0}},
           Case{"device id 0 never matches the filter", 0x0000, std::nullopt, {3, 1, 4, 2, 0}},
           Case{"preferred adapter", std::nullopt, context::PreferredAdapter{0x1af4, 0x1050}, {2, 3, 1, 4, 0}},
           Case{"device id 0 never matches the preferred adapter", std::nullopt, context::PreferredAdapter{0x10005, 0},
                {3, 1, 4, 2, 0}},
           Case{"filter before preferred", 0x1111, context::PreferredAdapter{0x1af4, 0x1050}, {4, 2, 3, 1, 0}},
       })
    EXPECT_EQ(context::adapter_order(adapters, c.filter, c.preferred), c.order) << c.name;
}

TEST(BackendOrder, ThePreferredBackendMovesToTheFront) {
  EXPECT_THAT(context::backend_order(std::nullopt), ElementsAre(ContextBackend::Vulkan, ContextBackend::Gl));
  EXPECT_THAT(context::backend_order(ContextBackend::Gl), ElementsAre(ContextBackend::Gl, ContextBackend::Vulkan));
  EXPECT_THAT(context::backend_order(ContextBackend::Vulkan), ElementsAre(ContextBackend::Vulkan, ContextBackend::Gl));
}

TEST_F(ContextTest, ChoosesTheDiscreteAdapterAndLogsEveryStep) {
  backends({adapter("Integrated", gpu::DeviceType::IntegratedGpu, 0x8086, 0x9a49),
            adapter("Discrete", gpu::DeviceType::DiscreteGpu, 0x10de, 0x2484)});
  auto made = create();
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->adapter_info.name, "Discrete");
  EXPECT_EQ(made->backend, ContextBackend::Gl);
  EXPECT_TRUE(made->instance_storage_buffers);
  EXPECT_TRUE(made->dual_source_blending);
  EXPECT_EQ(made->atlas_color_format, gpu::TextureFormat::Bgra8Unorm);
  EXPECT_EQ(made->device->label(), "zeph_device");
  EXPECT_TRUE(gpu::contains(made->device->features(), gpu::Feature::DualSourceBlending));
  EXPECT_THAT(records(), ElementsAre(info("Found 2 GPU adapter(s):"),
                                     info("  - Discrete (vendor=0x10de, device=0x2484, backend=Gl, type=DiscreteGpu)"),
                                     info("  - Integrated (vendor=0x8086, device=0x9a49, backend=Gl, type=IntegratedGpu)"),
                                     info("Testing adapter: Discrete (Gl)..."),
                                     info("Adapter passed surface configuration test: Discrete (Gl)"),
                                     info("Selected GPU adapter: Discrete (Gl)")));
  // The test configuration: 64 by 64, the first format and alpha mode reported.
  ASSERT_EQ(gl_instance->surface->configured.size(), 1u);
  const auto& tried = gl_instance->surface->configured.front();
  EXPECT_EQ(tried.width, 64u);
  EXPECT_EQ(tried.height, 64u);
  EXPECT_EQ(tried.format, gpu::TextureFormat::Bgra8Unorm);
  EXPECT_EQ(tried.alpha_mode, gpu::CompositeAlphaMode::Opaque);
  EXPECT_EQ(tried.usage, gpu::TextureUsage::RenderAttachment);
}

TEST_F(ContextTest, TheDeviceIdFilterPutsItsAdapterFirst) {
  setenv("QIV_DEVICE_ID", "0x9A49", 1);
  backends({adapter("Integrated", gpu::DeviceType::IntegratedGpu, 0x8086, 0x9a49),
            adapter("Discrete", gpu::DeviceType::DiscreteGpu, 0x10de, 0x2484)});
  auto made = create();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->adapter_info.name, "Integrated");
  EXPECT_THAT(records(), Contains(info("QIV_DEVICE_ID filter: 0x9a49")));
}

TEST_F(ContextTest, AnUnreadableDeviceIdNeverStopsTheChoice) {
  for (const char* value : {"\xff\xfe", "10de0", "0x"}) {
    setenv("QIV_DEVICE_ID", value, 1);
    records().clear();
    backends({adapter("Integrated", gpu::DeviceType::IntegratedGpu, 0x8086, 0x10de),
              adapter("Discrete", gpu::DeviceType::DiscreteGpu, 0x10de, 0x2484)});
    auto made = create();
    ASSERT_TRUE(made) << value;
    EXPECT_EQ(made->adapter_info.name, "Discrete") << value;
    EXPECT_THAT(records(), Contains(StartsWith("error zeph_gpu_renderer::context: Failed to"))) << value;
    EXPECT_THAT(records(), Not(Contains(HasSubstr("QIV_DEVICE_ID filter")))) << value;
  }
}

TEST_F(ContextTest, AdaptersThatFailAreLoggedAndTheNextIsTried) {
  auto no_alpha = adapter("NoAlpha", gpu::DeviceType::DiscreteGpu, 1, 1);
  no_alpha.surface.alpha_modes.clear();
  auto no_formats = adapter("NoFormats", gpu::DeviceType::DiscreteGpu, 1, 2);
  no_formats.surface.formats.clear();
  auto no_device = adapter("NoDevice", gpu::DeviceType::IntegratedGpu, 1, 3);
  no_device.device_failure = "device request refused";
  auto bad_config = adapter("BadConfig", gpu::DeviceType::IntegratedGpu, 1, 4);
  bad_config.configure_error = "Texture format Bgra8Unorm is not supported by this surface";
  auto good = adapter("Good", gpu::DeviceType::Other, 1, 5);
  backends({no_alpha, no_formats, no_device, bad_config, good});
  gpu::CreationCounts before = gpu::creation_counts();
  auto made = create();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->adapter_info.name, "Good");
  EXPECT_THAT(records(), Contains(info("  Adapter NoAlpha (Gl) failed: no compatible alpha modes, trying next...")));
  EXPECT_THAT(records(), Contains(info("  Adapter NoFormats (Gl) failed: no compatible surface formats, trying next...")));
  EXPECT_THAT(records(), Contains(info("  Adapter NoDevice (Gl) failed: device request refused, trying next...")));
  // The configuration error was caught by its scope: it is the adapter's failure, not an uncaptured error.
  EXPECT_THAT(records(), Contains(info("  Adapter BadConfig (Gl) failed: surface configuration failed: Texture format "
                                       "Bgra8Unorm is not supported by this surface, trying next...")));
  EXPECT_THAT(records(), Not(Contains(HasSubstr("Uncaptured"))));
  EXPECT_FALSE(made->last_error->take());
  EXPECT_EQ(gpu::creation_counts().devices - before.devices, 2u);  // BadConfig's (released) and Good's
}

TEST_F(ContextTest, WhenEveryBackendFailsTheErrorNamesEachInOrder) {
  auto no_formats = adapter("NoFormats", gpu::DeviceType::DiscreteGpu);
  no_formats.surface.formats.clear();
  backends({no_formats});
  auto made = create();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text(),
            "failed to initialize a GPU context for the window; attempted backends in order: Vulkan: the Vulkan backend "
            "is not built into this program; Gl: No GPU adapter found that can configure the display surface");
  auto preferring_gl = create(ContextBackend::Gl);
  ASSERT_FALSE(preferring_gl);
  EXPECT_EQ(preferring_gl.error().text(),
            "failed to initialize a GPU context for the window; attempted backends in order: Gl: No GPU adapter found "
            "that can configure the display surface; Vulkan: the Vulkan backend is not built into this program");
  ASSERT_EQ(preferring_gl.error().failures.size(), 2u);
  EXPECT_EQ(preferring_gl.error().failures[0].backend, ContextBackend::Gl);
}

TEST_F(ContextTest, APreferredGlBackendThatFailsStillLeadsToVulkan) {
  backends({}, std::vector{adapter("Vulkan GPU", gpu::DeviceType::DiscreteGpu)});
  auto made = create(ContextBackend::Gl);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->backend, ContextBackend::Vulkan);
  EXPECT_THAT(records(), Contains(info("Selected GPU adapter: Vulkan GPU (Vulkan)")));
}

TEST_F(ContextTest, SurfaceAndAdapterFailuresOfABackend) {
  backends({});
  auto none = create(ContextBackend::Gl);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().failures[0].source, "No GPU adapters found");
  backends({adapter("Any", gpu::DeviceType::DiscreteGpu)});
  gl_instance->surface_failure = "no window";
  auto no_surface = create(ContextBackend::Gl);
  ASSERT_FALSE(no_surface);
  EXPECT_EQ(no_surface.error().failures[0].source, "no window");
}

TEST_F(ContextTest, SoftwareRenderersAreSkippedWhenAsked) {
  backends({adapter("llvmpipe (LLVM 15.0.6, 256 bits)", gpu::DeviceType::Cpu, 0, 0)});
  auto skipped = create(ContextBackend::Gl, true);
  ASSERT_FALSE(skipped);
  EXPECT_THAT(records(), Contains(info("Skipping software renderer: llvmpipe (LLVM 15.0.6, 256 bits) (Gl)")));
  EXPECT_EQ(skipped.error().failures[0].source, "No GPU adapter found that can configure the display surface");
  EXPECT_TRUE(create(ContextBackend::Gl, false));
}

TEST_F(ContextTest, CapabilitiesFollowTheAdapter) {
  struct Case {
    const char* name;
    gpu::StorageStages storage;
    std::uint32_t storage_buffers;
    gpu::Feature features;
    bool storage_result, dual_result;
  };
  for (const auto& c : {
           Case{"everything", {true, true}, 8, gpu::Feature::DualSourceBlending, true, true},
           Case{"no vertex storage", {false, true}, 8, gpu::Feature::DualSourceBlending, false, false},
           Case{"no storage buffer per stage", {true, true}, 0, gpu::Feature::DualSourceBlending, false, false},
           Case{"no dual-source blending", {true, true}, 8, gpu::Feature::None, true, false},
       }) {
    records().clear();
    auto script = adapter("GPU", gpu::DeviceType::DiscreteGpu);
    script.storage = c.storage;
    script.limits.max_storage_buffers_per_shader_stage = c.storage_buffers;
    script.features = c.features;
    backends({script});
    auto made = create(ContextBackend::Gl);
    ASSERT_TRUE(made) << c.name << ": " << made.error().text();
    EXPECT_EQ(made->instance_storage_buffers, c.storage_result) << c.name;
    EXPECT_EQ(made->dual_source_blending, c.dual_result) << c.name;
    const auto& requested = gl_instance->adapters[0]->requested.back();
    EXPECT_EQ(gpu::contains(requested.required_features, gpu::Feature::DualSourceBlending), c.dual_result) << c.name;
    EXPECT_EQ(requested.required_limits.max_storage_buffers_per_shader_stage, c.storage_result ? 8u : 0u) << c.name;
    EXPECT_EQ(requested.required_limits.max_compute_invocations_per_workgroup, c.storage_result ? 256u : 0u) << c.name;
    auto warning = warn("Dual-source blending not available on this GPU. Subpixel text antialiasing will be disabled.");
    if (c.dual_result)
      EXPECT_THAT(records(), Not(Contains(warning))) << c.name;
    else
      EXPECT_THAT(records(), Contains(warning)) << c.name;
  }
}

TEST_F(ContextTest, DeviceLimitsComeFromTheBaselineTheAdapterAndTheRequirements) {
  auto script = adapter("GPU", gpu::DeviceType::DiscreteGpu);
  script.limits.max_texture_dimension_2d = 16384;
  script.limits.min_uniform_buffer_offset_alignment = 64;
  script.limits.max_uniform_buffer_binding_size = 1 << 20;
  backends({script});
  gpu::Limits extra = gpu::Limits::portable_baseline();
  extra.max_uniform_buffer_binding_size = 1 << 18;
  auto made = create(ContextBackend::Gl, false, std::nullopt, context::GpuDeviceRequirements{std::nullopt, {}, extra});
  ASSERT_TRUE(made);
  const auto& limits = made->device->limits();
  EXPECT_EQ(limits.max_texture_dimension_2d, 16384u);
  EXPECT_EQ(limits.min_uniform_buffer_offset_alignment, 64u);
  EXPECT_EQ(limits.max_uniform_buffer_binding_size, 1u << 18);
  EXPECT_EQ(limits.max_bind_groups, gpu::Limits::portable_baseline().max_bind_groups);
  auto resources = context::renderer_resources(*made);
  EXPECT_EQ(resources.device, made->device);
  EXPECT_EQ(resources.limits, limits);
  EXPECT_TRUE(resources.dual_source_blending);
}

TEST_F(ContextTest, AtlasFormatFallsBackToRgba8AndFailsWithoutEither) {
  auto no_bgra = adapter("NoBgra", gpu::DeviceType::DiscreteGpu, 0x1002, 0x73bf);
  no_bgra.bgra = gpu::TextureUsage::RenderAttachment;
  backends({no_bgra});
  auto made = create(ContextBackend::Gl);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->atlas_color_format, gpu::TextureFormat::Rgba8Unorm);
  EXPECT_THAT(records(), Contains(warn("Adapter NoBgra (Gl) does not support Bgra8Unorm atlas textures with usages "
                                       "COPY_DST | TEXTURE_BINDING; falling back to Rgba8Unorm atlas textures.")));

  auto neither = adapter("Neither", gpu::DeviceType::DiscreteGpu, 0x1002, 0x73bf);
  neither.bgra = gpu::TextureUsage::None;
  neither.rgba = gpu::TextureUsage::CopyDst;
  backends({neither});
  records().clear();
  EXPECT_FALSE(create(ContextBackend::Gl));
  EXPECT_THAT(records(),
              Contains(info("  Adapter Neither (Gl) failed: Adapter Neither (Gl, device=0x73bf) does not support a usable "
                            "color atlas texture format with usages COPY_DST | TEXTURE_BINDING. Bgra8Unorm allowed "
                            "usages: (empty); Rgba8Unorm allowed usages: COPY_DST., trying next...")));
}

TEST_F(ContextTest, SurfaceCompatibilityOfAnotherWindow) {
  backends({adapter("Radeon", gpu::DeviceType::DiscreteGpu, 0x1002, 0xab)});
  auto made = create(ContextBackend::Gl);
  ASSERT_TRUE(made);
  FakeSurface other;
  auto fine = context::check_surface_compatibility(*made, other);
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->formats.front(), gpu::TextureFormat::Bgra8Unorm);
  gl_instance->adapters[0]->script.surface.formats.clear();
  auto refused = context::check_surface_compatibility(*made, other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Adapter Radeon (backend=Gl, device=0x00ab) is not compatible with the display surface for this window.");
}

TEST_F(ContextTest, UncapturedErrorsFillTheLastErrorSlotAndLossSetsTheFlag) {
  backends({adapter("GPU", gpu::DeviceType::DiscreteGpu)});
  auto made = create(ContextBackend::Gl);
  ASSERT_TRUE(made);
  made->device->report_error({gpu::ErrorKind::Validation, "first"});
  made->device->report_error({gpu::ErrorKind::OutOfMemory, "ignored detail"});
  EXPECT_EQ(made->last_error->take(), "Out of Memory");
  EXPECT_FALSE(made->last_error->take());
  EXPECT_THAT(records(), Contains(error("Uncaptured GPU error: first")));
  EXPECT_FALSE(made->device_lost->load());
  made->device->simulate_device_loss();
  EXPECT_TRUE(made->device_lost->load());
}

TEST(NativeInstances, VulkanIsNotBuiltAndSaysSo) {
  auto vulkan = context::native_instances()(ContextBackend::Vulkan);
  ASSERT_FALSE(vulkan);
  EXPECT_EQ(vulkan.error(), context::vulkan_not_built_text);
}

}  // namespace
}  // namespace zeph_gpu_renderer::test
