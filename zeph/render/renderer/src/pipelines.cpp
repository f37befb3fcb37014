#include "zeph_gpu_renderer/renderer/pipelines.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "foundation/log.hpp"
#include "foundation/utf8.hpp"
#include "zeph/gpu/format_text.hpp"
#include "zeph/gpu/instance.hpp"
#include "zeph_gpu_renderer/shaders.hpp"

namespace zeph_gpu_renderer::renderer::pipelines {

using namespace zeph::gpu;

namespace {

// Gamma rows 1.0 to 2.2 in steps of 0.1; row i is gamma i / 10.
constexpr float gamma_rows[13][4] = {
    {0.000000f, 0.000000f, 0.000000f, 0.000000f},  {0.004150f, -0.020175f, 0.055675f, -0.018775f},
    {0.008750f, -0.044000f, 0.108125f, -0.034250f}, {0.013575f, -0.070525f, 0.157550f, -0.046900f},
    {0.018475f, -0.099075f, 0.204175f, -0.057175f}, {0.023325f, -0.129025f, 0.248150f, -0.065400f},
    {0.028025f, -0.159875f, 0.289700f, -0.071925f}, {0.032500f, -0.191225f, 0.328975f, -0.077000f},
    {0.036725f, -0.222775f, 0.366100f, -0.080850f}, {0.040675f, -0.254250f, 0.401275f, -0.083675f},
    {0.044325f, -0.285500f, 0.434625f, -0.085650f}, {0.047700f, -0.316300f, 0.466250f, -0.086900f},
    {0.050775f, -0.346600f, 0.496275f, -0.087525f},
};
constexpr float gamma_multipliers[4] = {4.031434f, 4.015687f, 4.031434f, 4.015687f};

// A finite float read from the whole text, or the default.
float float_setting(const char* raw, float fallback) {
  if (raw == nullptr) return fallback;
  std::string_view text(raw);
  if (!foundation::is_valid_utf8(text)) return fallback;
  if (text.starts_with('+')) text.remove_prefix(1);
  float value = 0.0f;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return fallback;
  return value;
}

BindGroupLayoutEntry uniform_entry(std::uint32_t binding, std::uint64_t size, bool dynamic) {
  return {.binding = binding, .kind = BindingKind::UniformBuffer, .has_dynamic_offset = dynamic, .min_binding_size = size};
}
BindGroupLayoutEntry texture_entry(std::uint32_t binding, TextureSampleType type = TextureSampleType::Float) {
  return {.binding = binding, .kind = BindingKind::Texture, .sample_type = type};
}
BindGroupLayoutEntry sampler_entry(std::uint32_t binding) {
  return {.binding = binding, .kind = BindingKind::Sampler};
}

std::vector<BindGroupLayoutEntry> instance_entries(bool storage) {
  if (storage) return {{.binding = 0, .kind = BindingKind::StorageBuffer, .read_only = true}};
  return {texture_entry(0, TextureSampleType::Uint), uniform_entry(4, sizeof(DataRange), true)};
}

std::vector<BindGroupLayoutEntry> textured_entries(bool storage) {
  auto entries = instance_entries(storage);
  entries.push_back(texture_entry(1));
  entries.push_back(sampler_entry(2));
  std::ranges::sort(entries, {}, &BindGroupLayoutEntry::binding);
  return entries;
}

// The main module's entry points of one variant, with the programs that read
// no instances shared by both.
ShaderModuleDescriptor module_descriptor(std::string label, std::string_view variant) {
  ShaderModuleDescriptor descriptor{std::move(label), {}, {}};
  for (const auto& entry : shaders::embedded_entry_points()) {
    if (entry.variant != variant && !(entry.variant == "both" && variant != "subpixel")) continue;
    auto stage = entry.name.starts_with("vertex_") ? ShaderStageKind::Vertex : ShaderStageKind::Fragment;
    descriptor.entry_points.push_back({std::string(entry.name), stage, std::string(entry.glsl_es)});
  }
  // Group 1 samples binding 1 (and, for surfaces, binding 2) through the
  // sampler of its layout; a pipeline's layout decides which pair applies.
  descriptor.texture_sampler_pairs = {{1, 1, 1, 2}, {1, 1, 1, 3}, {1, 2, 1, 3}};
  return descriptor;
}

}  // namespace

FontRasterizationUniforms font_rasterization_uniforms(const char* gamma, const char* grayscale_contrast,
                                                      const char* subpixel_contrast) {
  FontRasterizationUniforms uniforms;
  float value = std::clamp(float_setting(gamma, 1.8f), 1.0f, 2.2f);
  auto row = std::clamp(static_cast<int>(std::lround(value * 10.0f)), 10, 22) - 10;
  for (int i = 0; i < 4; ++i) uniforms.gamma_ratios[i] = gamma_rows[row][i] * gamma_multipliers[i];
  uniforms.grayscale_enhanced_contrast = std::max(float_setting(grayscale_contrast, 1.0f), 0.0f);
  uniforms.subpixel_enhanced_contrast = std::max(float_setting(subpixel_contrast, 0.5f), 0.0f);
  uniforms.uses_blue_green_red_subpixel_order = ShaderBool::Disabled;
  return uniforms;
}

std::uint32_t path_sample_count(const Adapter& adapter, TextureFormat path_texture_format) {
  auto features = adapter.format_features(path_texture_format);
  if (features.supports_sample_count(4)) return 4;
  if (features.supports_sample_count(2)) return 2;
  return 1;
}

FontRasterizationParameters font_rasterization_parameters(const Adapter& adapter, TextureFormat path_texture_format) {
  return {path_sample_count(adapter, path_texture_format),
          font_rasterization_uniforms(std::getenv("QIV_FONTS_GAMMA"), std::getenv("QIV_FONTS_GRAYSCALE_ENHANCED_CONTRAST"),
                                      std::getenv("QIV_FONTS_SUBPIXEL_ENHANCED_CONTRAST"))};
}

std::string_view layout_kind_name(LayoutKind kind) {
  switch (kind) {
    case LayoutKind::Instances: return "Instances";
    case LayoutKind::MonochromeSprites: return "MonochromeSprites";
    case LayoutKind::SubpixelSprites: return "SubpixelSprites";
    case LayoutKind::TexturedInstances: return "TexturedInstances";
    case LayoutKind::Surfaces: return "Surfaces";
    case LayoutKind::Blur: return "Blur";
  }
  return "Unknown";
}

const std::shared_ptr<BindGroupLayout>& BindGroupLayouts::of(LayoutKind kind) const {
  switch (kind) {
    case LayoutKind::Instances: return instances;
    case LayoutKind::MonochromeSprites: return monochrome_sprites;
    case LayoutKind::SubpixelSprites: return subpixel_sprites;
    case LayoutKind::TexturedInstances: return textured_instances;
    case LayoutKind::Surfaces: return surfaces;
    case LayoutKind::Blur: return blur;
  }
  return instances;
}

BindGroupLayouts create_bind_group_layouts(Device& device, bool instance_storage_buffers) {
  BindGroupLayouts layouts;
  layouts.instance_storage_buffers = instance_storage_buffers;
  layouts.globals = device.create_bind_group_layout(
      {"globals_layout",
       {uniform_entry(0, sizeof(GlobalUniforms), false), uniform_entry(1, sizeof(FontRasterizationUniforms), false)}});
  layouts.instances = device.create_bind_group_layout({"instances_layout", instance_entries(instance_storage_buffers)});
  layouts.monochrome_sprites =
      device.create_bind_group_layout({"monochrome_sprites_layout", textured_entries(instance_storage_buffers)});
  layouts.subpixel_sprites =
      device.create_bind_group_layout({"subpixel_sprites_layout", textured_entries(instance_storage_buffers)});
  layouts.textured_instances =
      device.create_bind_group_layout({"textured_instances_layout", textured_entries(instance_storage_buffers)});
  layouts.surfaces = device.create_bind_group_layout(
      {"surfaces_layout",
       {uniform_entry(0, sizeof(SurfaceUniforms), true), texture_entry(1), texture_entry(2), sampler_entry(3)}});
  layouts.blur = device.create_bind_group_layout(
      {"blur_layout", {uniform_entry(0, sizeof(BlurUniforms), true), texture_entry(1), sampler_entry(2)}});
  return layouts;
}

BlendState standard_blend(CompositeAlphaMode alpha_mode) {
  auto source = alpha_mode == CompositeAlphaMode::PreMultiplied ? BlendFactor::One : BlendFactor::SrcAlpha;
  return {{source, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add},
          {BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add}};
}

BlendState premultiplied_blend() {
  return {{BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add},
          {BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add}};
}

BlendState dual_source_blend() {
  return {{BlendFactor::Src1, BlendFactor::OneMinusSrc1, BlendOperation::Add},
          {BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add}};
}

Pipelines create_pipelines(Device& device, TextureFormat target_format, CompositeAlphaMode alpha_mode,
                           std::uint32_t path_sample_count, bool dual_source_requested, bool instance_storage_buffers,
                           const BindGroupLayouts& bind_group_layouts) {
  Pipelines result;
  bool subpixel = false;
  if (instance_storage_buffers && dual_source_requested) {
    if (contains(device.features(), Feature::DualSourceBlending)) {
      subpixel = true;
    } else {
      foundation::log::warn(log_target, zeph::gpu::format("dual-source blending was requested but is absent from device "
                                                          "features {}; falling back to monochrome text rendering",
                                                          feature_names(device.features())));
    }
  }
  result.main_module =
      device.create_shader_module(module_descriptor("zeph_shaders", instance_storage_buffers ? "storage" : "data_texture"));
  if (subpixel) result.subpixel_module = device.create_shader_module(module_descriptor("zeph_subpixel_shaders", "subpixel"));

  const auto& layouts = bind_group_layouts;
  auto pipeline_layout = [&](const char* label, const std::shared_ptr<BindGroupLayout>& group) {
    return device.create_pipeline_layout({label, {layouts.globals, group}});
  };
  result.layouts.instance = pipeline_layout("instance_pipeline_layout", layouts.instances);
  result.layouts.monochrome = pipeline_layout("monochrome_pipeline_layout", layouts.monochrome_sprites);
  result.layouts.subpixel = pipeline_layout("subpixel_pipeline_layout", layouts.subpixel_sprites);
  result.layouts.textured = pipeline_layout("textured_pipeline_layout", layouts.textured_instances);
  result.layouts.surface = pipeline_layout("surface_pipeline_layout", layouts.surfaces);
  result.layouts.blur = pipeline_layout("blur_pipeline_layout", layouts.blur);

  struct Spec {
    std::shared_ptr<RenderPipeline> Pipelines::*slot;
    const char* label;
    const char* vertex;
    const char* fragment;
    std::shared_ptr<PipelineLayout> PipelineLayouts::*layout;
    PrimitiveTopology topology;
    std::optional<BlendState> blend;
    std::uint32_t samples = 1;
    bool subpixel = false;
  };
  const auto strip = PrimitiveTopology::TriangleStrip;
  const auto list = PrimitiveTopology::TriangleList;
  const Spec specs[] = {
      {&Pipelines::quads, "quads", "vertex_quad", "fragment_quad", &PipelineLayouts::instance, strip,
       standard_blend(alpha_mode)},
      {&Pipelines::shadows, "shadows", "vertex_shadow", "fragment_shadow", &PipelineLayouts::instance, strip,
       standard_blend(alpha_mode)},
      {&Pipelines::path_rasterization, "path_rasterization", "vertex_path_rasterization", "fragment_path_rasterization",
       &PipelineLayouts::instance, list, premultiplied_blend(), path_sample_count},
      {&Pipelines::paths, "paths", "vertex_path", "fragment_path", &PipelineLayouts::textured, strip,
       premultiplied_blend()},
      {&Pipelines::underlines, "underlines", "vertex_underline", "fragment_underline", &PipelineLayouts::instance, strip,
       standard_blend(alpha_mode)},
      {&Pipelines::monochrome_sprites, "monochrome_sprites", "vertex_monochrome_sprite", "fragment_monochrome_sprite",
       &PipelineLayouts::monochrome, strip, standard_blend(alpha_mode)},
      {&Pipelines::subpixel_sprites, "subpixel_sprites", "vertex_subpixel_sprite", "fragment_subpixel_sprite",
       &PipelineLayouts::subpixel, strip, dual_source_blend(), 1, true},
      {&Pipelines::polychrome_sprites, "polychrome_sprites", "vertex_polychrome_sprite", "fragment_polychrome_sprite",
       &PipelineLayouts::textured, strip, standard_blend(alpha_mode)},
      {&Pipelines::surfaces, "surfaces", "vertex_surface", "fragment_surface", &PipelineLayouts::surface, strip,
       premultiplied_blend()},
      {&Pipelines::blur_downsample, "blur_downsample", "vertex_blur_fullscreen", "fragment_blur_downsample",
       &PipelineLayouts::blur, list, std::nullopt},
      {&Pipelines::blur, "blur", "vertex_blur_fullscreen", "fragment_blur", &PipelineLayouts::blur, list, std::nullopt},
      {&Pipelines::blur_composite, "blur_composite", "vertex_blur_composite", "fragment_blur_composite",
       &PipelineLayouts::blur, strip, premultiplied_blend()},
  };
  for (const auto& spec : specs) {
    const auto& module = spec.subpixel ? result.subpixel_module : result.main_module;
    if (!module) continue;
    ColorTargetState target{target_format, spec.blend, spec.subpixel ? ColorWrites::Color : ColorWrites::All};
    result.*spec.slot = device.create_render_pipeline({spec.label,
                                                       result.layouts.*spec.layout,
                                                       {module, spec.vertex},
                                                       {module, spec.fragment},
                                                       {target},
                                                       spec.topology,
                                                       spec.samples});
  }
  return result;
}

}  // namespace zeph_gpu_renderer::renderer::pipelines
