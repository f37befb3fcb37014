#include "zeph/gpu/types.hpp"

#include <algorithm>

#include "zeph/gpu/format_text.hpp"

namespace zeph::gpu {

std::string_view backend_name(Backend backend) { return backend == Backend::Vulkan ? "Vulkan" : "Gl"; }

std::string_view device_type_name(DeviceType type) {
  switch (type) {
    case DeviceType::IntegratedGpu: return "IntegratedGpu";
    case DeviceType::DiscreteGpu: return "DiscreteGpu";
    case DeviceType::VirtualGpu: return "VirtualGpu";
    case DeviceType::Cpu: return "Cpu";
    case DeviceType::Other: break;
  }
  return "Other";
}

namespace {
template <typename Flags, std::size_t N>
std::string flag_names(Flags flags, const std::pair<Flags, std::string_view> (&names)[N]) {
  std::string text;
  for (const auto& [flag, name] : names) {
    if (!contains(flags, flag)) continue;
    if (!text.empty()) text += " | ";
    text += name;
  }
  return text.empty() ? "(empty)" : text;
}
}  // namespace

std::string feature_names(Feature features) {
  static constexpr std::pair<Feature, std::string_view> names[] = {{Feature::DualSourceBlending, "DUAL_SOURCE_BLENDING"}};
  return flag_names(features, names);
}

std::string usage_names(TextureUsage usages) {
  static constexpr std::pair<TextureUsage, std::string_view> names[] = {
      {TextureUsage::CopySrc, "COPY_SRC"},
      {TextureUsage::CopyDst, "COPY_DST"},
      {TextureUsage::TextureBinding, "TEXTURE_BINDING"},
      {TextureUsage::StorageBinding, "STORAGE_BINDING"},
      {TextureUsage::RenderAttachment, "RENDER_ATTACHMENT"},
  };
  return flag_names(usages, names);
}

std::string_view format_name(TextureFormat format) {
  switch (format) {
    case TextureFormat::R8Unorm: return "R8Unorm";
    case TextureFormat::Rg8Unorm: return "Rg8Unorm";
    case TextureFormat::Rgba8Unorm: return "Rgba8Unorm";
    case TextureFormat::Rgba8UnormSrgb: return "Rgba8UnormSrgb";
    case TextureFormat::Bgra8Unorm: return "Bgra8Unorm";
    case TextureFormat::Rgba32Uint: return "Rgba32Uint";
  }
  return "?";
}

std::uint32_t bytes_per_texel(TextureFormat format) {
  switch (format) {
    case TextureFormat::R8Unorm: return 1;
    case TextureFormat::Rg8Unorm: return 2;
    case TextureFormat::Rgba32Uint: return 16;
    default: return 4;
  }
}

bool is_srgb(TextureFormat format) { return format == TextureFormat::Rgba8UnormSrgb; }

std::string_view alpha_mode_name(CompositeAlphaMode mode) {
  switch (mode) {
    case CompositeAlphaMode::Auto: return "Auto";
    case CompositeAlphaMode::Opaque: return "Opaque";
    case CompositeAlphaMode::PreMultiplied: return "PreMultiplied";
    case CompositeAlphaMode::PostMultiplied: return "PostMultiplied";
    case CompositeAlphaMode::Inherit: return "Inherit";
  }
  return "?";
}

bool BlendComponent::uses_dual_source() const {
  auto dual = [](BlendFactor f) { return f >= BlendFactor::Src1; };
  return dual(src_factor) || dual(dst_factor);
}

BlendState BlendState::alpha_blending() {
  return {{BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add},
          {BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add}};
}

BlendState BlendState::premultiplied_alpha_blending() {
  return {{BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add},
          {BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add}};
}

// ----- limits -----------------------------------------------------------------

namespace {
// Every limit with its name and whether a smaller value is the better one.
template <typename Visit>
void for_each_limit(Limits& a, const Limits& b, Visit visit) {
#define ZEPH_LIMIT(name, lower_is_better) visit(#name, a.name, b.name, lower_is_better)
  ZEPH_LIMIT(max_texture_dimension_2d, false);
  ZEPH_LIMIT(max_bind_groups, false);
  ZEPH_LIMIT(max_bindings_per_bind_group, false);
  ZEPH_LIMIT(max_dynamic_uniform_buffers_per_pipeline_layout, false);
  ZEPH_LIMIT(max_dynamic_storage_buffers_per_pipeline_layout, false);
  ZEPH_LIMIT(max_sampled_textures_per_shader_stage, false);
  ZEPH_LIMIT(max_samplers_per_shader_stage, false);
  ZEPH_LIMIT(max_storage_buffers_per_shader_stage, false);
  ZEPH_LIMIT(max_uniform_buffers_per_shader_stage, false);
  ZEPH_LIMIT(max_uniform_buffer_binding_size, false);
  ZEPH_LIMIT(max_storage_buffer_binding_size, false);
  ZEPH_LIMIT(min_uniform_buffer_offset_alignment, true);
  ZEPH_LIMIT(min_storage_buffer_offset_alignment, true);
  ZEPH_LIMIT(max_buffer_size, false);
  ZEPH_LIMIT(max_color_attachments, false);
  ZEPH_LIMIT(max_compute_workgroup_storage_size, false);
  ZEPH_LIMIT(max_compute_invocations_per_workgroup, false);
  ZEPH_LIMIT(max_compute_workgroup_size_x, false);
  ZEPH_LIMIT(max_compute_workgroup_size_y, false);
  ZEPH_LIMIT(max_compute_workgroup_size_z, false);
  ZEPH_LIMIT(max_compute_workgroups_per_dimension, false);
#undef ZEPH_LIMIT
}
}  // namespace

Limits Limits::without_storage_and_compute() const {
  Limits limits = *this;
  limits.max_storage_buffers_per_shader_stage = 0;
  limits.max_storage_buffer_binding_size = 0;
  limits.max_dynamic_storage_buffers_per_pipeline_layout = 0;
  limits.max_compute_workgroup_storage_size = 0;
  limits.max_compute_invocations_per_workgroup = 0;
  limits.max_compute_workgroup_size_x = 0;
  limits.max_compute_workgroup_size_y = 0;
  limits.max_compute_workgroup_size_z = 0;
  limits.max_compute_workgroups_per_dimension = 0;
  return limits;
}

std::optional<std::string> Limits::first_unsupported(const Limits& requested) const {
  std::optional<std::string> problem;
  Limits allowed = *this;
  for_each_limit(allowed, requested, [&](const char* name, auto have, auto want, bool lower_is_better) {
    if (problem) return;
    bool fits = lower_is_better ? want >= have : want <= have;
    if (!fits) problem = format("Limit '{}' value {} is better than allowed {}", name, want, have);
  });
  return problem;
}

Limits Limits::raised_by(const Limits& other) const {
  Limits limits = *this;
  for_each_limit(limits, other, [](const char*, auto& mine, auto theirs, bool lower_is_better) {
    mine = lower_is_better ? std::min(mine, theirs) : std::max(mine, theirs);
  });
  return limits;
}

}  // namespace zeph::gpu
