// The pipeline set, its layouts and blend states, the module choice, and the
// font rasterization parameters.
#include <cmath>
#include <mutex>

#include "foundation/log.hpp"
#include "program_fixture.hpp"

namespace zeph_gpu_renderer::renderer::pipelines::test {
namespace {

using namespace zeph::gpu;

std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}
void capture(const foundation::log::Record& record) {
  log_lines().push_back(std::string(record.target) + ": " + std::string(record.message));
}

TEST(FontRasterization, GammaAndContrastSettings) {
  constexpr float multipliers[4] = {4.031434f, 4.015687f, 4.031434f, 4.015687f};
  struct Case {
    const char* gamma;
    std::array<float, 4> row;
  };
  const std::array<float, 4> row18 = {0.036725f, -0.222775f, 0.366100f, -0.080850f};
  const std::array<float, 4> row22 = {0.050775f, -0.346600f, 0.496275f, -0.087525f};
  const std::array<float, 4> row10 = {0, 0, 0, 0};
  const std::array<float, 4> row14 = {0.018475f, -0.099075f, 0.204175f, -0.057175f};
  const Case cases[] = {{nullptr, row18}, {"3.0", row22}, {"0.5", row10}, {"abc", row18}, {"nan", row18},
                        {"inf", row18},   {"-inf", row18}, {"1.44", row14}, {"1.8 ", row18}, {"", row18},
                        {"\xff", row18},  {"2.2", row22},  {"1e0", row10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gamma ? c.gamma : "(unset)");
    auto uniforms = font_rasterization_uniforms(c.gamma, nullptr, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(uniforms.gamma_ratios[i], c.row[i] * multipliers[i]);
  }

  struct Contrast {
    const char* raw;
    float grayscale, subpixel;
  };
  const Contrast contrasts[] = {{nullptr, 1.0f, 0.5f}, {"-2", 0.0f, 0.0f}, {"2.5", 2.5f, 2.5f}, {"x", 1.0f, 0.5f}};
  for (const auto& c : contrasts) {
    SCOPED_TRACE(c.raw ? c.raw : "(unset)");
    auto uniforms = font_rasterization_uniforms(nullptr, c.raw, c.raw);
    EXPECT_EQ(uniforms.grayscale_enhanced_contrast, c.grayscale);
    EXPECT_EQ(uniforms.subpixel_enhanced_contrast, c.subpixel);
    EXPECT_EQ(uniforms.uses_blue_green_red_subpixel_order, ShaderBool::Disabled);
  }
}

TEST(FontRasterization, PathSampleCountFollowsTheAdapterFormats) {
  // llvmpipe offers 4 samples and no 2; capping it at 2 leaves 1 sample.
  struct Case {
    std::optional<std::uint32_t> max_samples;
    std::uint32_t expected;
  };
  for (auto c : {Case{std::nullopt, 4}, Case{2, 1}, Case{1, 1}}) {
    SCOPED_TRACE(c.max_samples.value_or(0));
    gles::InstanceOptions options;
    options.overrides.max_sample_count = c.max_samples;
    auto instance = gles::create_instance(options);
    ASSERT_TRUE(instance) << instance.error();
    auto adapters = (*instance)->enumerate_adapters();
    ASSERT_FALSE(adapters.empty());
    const auto& adapter = *adapters.front();
    ASSERT_FALSE(adapter.format_features(TextureFormat::Bgra8Unorm).supports_sample_count(2));
    EXPECT_EQ(path_sample_count(adapter, TextureFormat::Bgra8Unorm), c.expected);
    EXPECT_EQ(font_rasterization_parameters(adapter, TextureFormat::Rgba8Unorm).path_sample_count, c.expected);
  }
}

class PipelineSet : public zeph::gpu::test::DeviceTest {};

TEST_F(PipelineSet, LabelsLayoutsAndBlendStatesFollowTheTable) {
  auto layouts = create_bind_group_layouts(*device, true);
  auto set = create_pipelines(*device, TextureFormat::Bgra8Unorm, CompositeAlphaMode::Opaque, 4, false, true, layouts);
  ASSERT_TRUE(set.main_module);
  EXPECT_EQ(set.main_module->label(), "zeph_shaders");
  struct Row {
    std::shared_ptr<RenderPipeline> pipeline;
    const char* label;
    const char* vertex;
    const char* fragment;
    std::shared_ptr<PipelineLayout> layout;
    PrimitiveTopology topology;
    std::optional<BlendState> blend;
    std::uint32_t samples;
  };
  auto strip = PrimitiveTopology::TriangleStrip;
  auto list = PrimitiveTopology::TriangleList;
  const BlendState standard{{BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add},
                            {BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add}};
  const BlendState premultiplied{{BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add},
                                 {BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add}};
  const auto& l = set.layouts;
  const Row rows[] = {
      {set.quads, "quads", "vertex_quad", "fragment_quad", l.instance, strip, standard, 1},
      {set.shadows, "shadows", "vertex_shadow", "fragment_shadow", l.instance, strip, standard, 1},
      {set.path_rasterization, "path_rasterization", "vertex_path_rasterization", "fragment_path_rasterization",
       l.instance, list, premultiplied, 4},
      {set.paths, "paths", "vertex_path", "fragment_path", l.textured, strip, premultiplied, 1},
      {set.underlines, "underlines", "vertex_underline", "fragment_underline", l.instance, strip, standard, 1},
      {set.monochrome_sprites, "monochrome_sprites", "vertex_monochrome_sprite", "fragment_monochrome_sprite",
       l.monochrome, strip, standard, 1},
      {set.polychrome_sprites, "polychrome_sprites", "vertex_polychrome_sprite", "fragment_polychrome_sprite",
       l.textured, strip, standard, 1},
      {set.surfaces, "surfaces", "vertex_surface", "fragment_surface", l.surface, strip, premultiplied, 1},
      {set.blur_downsample, "blur_downsample", "vertex_blur_fullscreen", "fragment_blur_downsample", l.blur, list,
       std::nullopt, 1},
      {set.blur, "blur", "vertex_blur_fullscreen", "fragment_blur", l.blur, list, std::nullopt, 1},
      {set.blur_composite, "blur_composite", "vertex_blur_composite", "fragment_blur_composite", l.blur, strip,
       premultiplied, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(row.pipeline);
    EXPECT_TRUE(row.pipeline->is_valid());
    const auto& d = row.pipeline->descriptor();
    EXPECT_EQ(d.label, row.label);
    EXPECT_EQ(d.vertex.entry_point, row.vertex);
    EXPECT_EQ(d.fragment.entry_point, row.fragment);
    EXPECT_EQ(d.layout, row.layout);
    EXPECT_EQ(d.topology, row.topology);
    EXPECT_EQ(d.sample_count, row.samples);
    ASSERT_EQ(d.targets.size(), 1u);
    EXPECT_EQ(d.targets[0].format, TextureFormat::Bgra8Unorm);
    EXPECT_EQ(d.targets[0].blend, row.blend);
    EXPECT_EQ(d.targets[0].write_mask, ColorWrites::All);
  }
  // Pipeline layouts: the globals, then the group of their kind.
  struct LayoutRow {
    std::shared_ptr<PipelineLayout> layout;
    const char* label;
    std::shared_ptr<BindGroupLayout> group;
    const char* group_label;
  };
  const LayoutRow layout_rows[] = {
      {set.layouts.instance, "instance_pipeline_layout", layouts.instances, "instances_layout"},
      {set.layouts.monochrome, "monochrome_pipeline_layout", layouts.monochrome_sprites, "monochrome_sprites_layout"},
      {set.layouts.subpixel, "subpixel_pipeline_layout", layouts.subpixel_sprites, "subpixel_sprites_layout"},
      {set.layouts.textured, "textured_pipeline_layout", layouts.textured_instances, "textured_instances_layout"},
      {set.layouts.surface, "surface_pipeline_layout", layouts.surfaces, "surfaces_layout"},
      {set.layouts.blur, "blur_pipeline_layout", layouts.blur, "blur_layout"},
  };
  for (const auto& row : layout_rows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(row.layout);
    EXPECT_EQ(row.layout->label(), row.label);
    const auto& groups = row.layout->descriptor().bind_group_layouts;
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0]->label(), "globals_layout");
    EXPECT_EQ(groups[1], row.group);
    EXPECT_EQ(groups[1]->label(), row.group_label);
  }
  // Without dual-source blending asked for there is no subpixel pipeline.
  EXPECT_FALSE(set.subpixel_sprites);
  EXPECT_FALSE(set.subpixel_module);
  // With it, the subpixel pipeline writes colour only and blends by the second source.
  auto with_subpixel =
      create_pipelines(*device, TextureFormat::Bgra8Unorm, CompositeAlphaMode::Opaque, 4, true, true, layouts);
  ASSERT_TRUE(with_subpixel.subpixel_sprites);
  const auto& subpixel = with_subpixel.subpixel_sprites->descriptor();
  EXPECT_EQ(subpixel.label, "subpixel_sprites");
  EXPECT_EQ(subpixel.layout, with_subpixel.layouts.subpixel);
  EXPECT_EQ(subpixel.vertex.module, with_subpixel.subpixel_module);
  EXPECT_EQ(subpixel.targets[0].write_mask, ColorWrites::Color);
  EXPECT_EQ(subpixel.targets[0].blend, dual_source_blend());
  EXPECT_TRUE(with_subpixel.subpixel_sprites->is_valid());
  EXPECT_TRUE(uncaptured.empty());
}

TEST_F(PipelineSet, PremultipliedSurfacesTakeTheSourceAsItIs) {
  EXPECT_EQ(standard_blend(CompositeAlphaMode::PreMultiplied).color.src_factor, BlendFactor::One);
  EXPECT_EQ(standard_blend(CompositeAlphaMode::Opaque).color.src_factor, BlendFactor::SrcAlpha);
  EXPECT_EQ(standard_blend(CompositeAlphaMode::Inherit).color.src_factor, BlendFactor::SrcAlpha);
  EXPECT_EQ(premultiplied_blend(), (BlendState{{BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add},
                                               {BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add}}));
  EXPECT_EQ(dual_source_blend().color, (BlendComponent{BlendFactor::Src1, BlendFactor::OneMinusSrc1, BlendOperation::Add}));
  EXPECT_EQ(dual_source_blend().alpha,
            (BlendComponent{BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add}));
}

TEST_F(PipelineSet, InstanceLayoutsOfEitherVariant) {
  auto storage = create_bind_group_layouts(*device, true);
  ASSERT_EQ(storage.instances->descriptor().entries.size(), 1u);
  EXPECT_EQ(storage.instances->entry(0)->kind, BindingKind::StorageBuffer);
  EXPECT_TRUE(storage.instances->entry(0)->read_only);
  auto texture = create_bind_group_layouts(*device, false);
  ASSERT_TRUE(texture.instances->entry(0));
  EXPECT_EQ(texture.instances->entry(0)->kind, BindingKind::Texture);
  EXPECT_EQ(texture.instances->entry(0)->sample_type, TextureSampleType::Uint);
  ASSERT_TRUE(texture.instances->entry(4));
  EXPECT_EQ(texture.instances->entry(4)->kind, BindingKind::UniformBuffer);
  EXPECT_TRUE(texture.instances->entry(4)->has_dynamic_offset);
  for (const auto& layouts : {storage, texture})
    for (auto kind : {LayoutKind::MonochromeSprites, LayoutKind::SubpixelSprites, LayoutKind::TexturedInstances}) {
      SCOPED_TRACE(layout_kind_name(kind));
      const auto& layout = layouts.of(kind);
      EXPECT_EQ(layout->entry(1)->kind, BindingKind::Texture);
      EXPECT_EQ(layout->entry(2)->kind, BindingKind::Sampler);
    }
  EXPECT_EQ(storage.blur->entry(0)->min_binding_size, 112u);
  EXPECT_TRUE(storage.blur->entry(0)->has_dynamic_offset);
  EXPECT_EQ(storage.surfaces->entry(0)->min_binding_size, 80u);
  EXPECT_EQ(storage.surfaces->entry(3)->kind, BindingKind::Sampler);
  EXPECT_TRUE(uncaptured.empty());
}

TEST(PipelineModules, SubpixelModuleOnlyWhenRequestedAndPresent) {
  foundation::log::set_sink(capture);
  foundation::log::set_max_level(foundation::log::Level::Trace);
  struct Case {
    const char* name;
    bool no_dual_source;
    bool requested;
    bool storage;
    bool subpixel;
    bool warned;
  };
  const Case cases[] = {
      {"requested and present", false, true, true, true, false},
      {"not requested", false, false, true, false, false},
      {"requested and missing", true, true, true, false, true},
      {"data texture", false, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_lines().clear();
    gles::InstanceOptions options;
    options.overrides.no_dual_source = c.no_dual_source;
    auto instance = gles::create_instance(options);
    ASSERT_TRUE(instance) << instance.error();
    auto adapter = (*instance)->enumerate_adapters().front();
    auto device = adapter->request_device({"zeph_device", adapter->features(), adapter->limits()});
    ASSERT_TRUE(device) << device.error();
    auto layouts = create_bind_group_layouts(**device, c.storage);
    auto set = create_pipelines(**device, TextureFormat::Rgba8Unorm, CompositeAlphaMode::Opaque, 4, c.requested,
                                c.storage, layouts);
    EXPECT_EQ(bool(set.subpixel_module), c.subpixel);
    if (c.subpixel) {
      EXPECT_EQ(set.subpixel_module->label(), "zeph_subpixel_shaders");
    }
    EXPECT_EQ(set.main_module->label(), "zeph_shaders");
    std::vector<std::string> expected;
    if (c.warned)
      expected.push_back(
          "zeph_gpu_renderer::renderer::pipelines: dual-source blending was requested but is absent from device "
          "features (empty); falling back to monochrome text rendering");
    EXPECT_EQ(log_lines(), expected);
  }
}

}  // namespace
}  // namespace zeph_gpu_renderer::renderer::pipelines::test
