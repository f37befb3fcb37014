#include <algorithm>

#include "foundation/log.hpp"
#include "zeph/gpu/format_text.hpp"
#include "zeph/gpu/instance.hpp"
#include "zeph/gpu/objects.hpp"

namespace zeph::gpu {

namespace {
std::atomic<std::uint64_t> next_resource_id{1};
std::atomic<std::uint64_t> count_devices{0}, count_textures{0}, count_buffers{0}, count_bind_groups{0},
    count_pipelines{0}, count_modules{0};
}  // namespace

CreationCounts creation_counts() {
  return {count_devices.load(), count_textures.load(),  count_buffers.load(),
          count_bind_groups.load(), count_pipelines.load(), count_modules.load()};
}

Resource::Resource(std::string label, bool valid) : id_(next_resource_id++), label_(std::move(label)), valid_(valid) {}
Resource::~Resource() = default;

Texture::Texture(const TextureDescriptor& descriptor, bool valid)
    : Resource(descriptor.label, valid), descriptor_(descriptor) {
  ++count_textures;
}

TextureView::TextureView(std::shared_ptr<Texture> texture, std::string label)
    : Resource(std::move(label), texture && texture->is_valid()), texture_(std::move(texture)) {}

std::shared_ptr<TextureView> create_view(const std::shared_ptr<Texture>& texture, std::string label) {
  if (label.empty() && texture) label = texture->label();
  return std::make_shared<TextureView>(texture, std::move(label));
}

Buffer::Buffer(const BufferDescriptor& descriptor, bool valid) : Resource(descriptor.label, valid), descriptor_(descriptor) {
  ++count_buffers;
  if (descriptor.mapped_at_creation && valid) {
    mapped_.assign(descriptor.size, std::byte{0});
    mapped_now_ = true;
  }
}

std::span<std::byte> Buffer::mapped_range() {
  std::lock_guard lock(mutex_);
  return mapped_now_ ? std::span<std::byte>(mapped_) : std::span<std::byte>();
}

bool Buffer::is_mapped() const {
  std::lock_guard lock(mutex_);
  return mapped_now_;
}

void Buffer::unmap() {
  std::lock_guard lock(mutex_);
  if (!mapped_now_) return;
  mapped_now_ = false;
  initial_pending_ = true;
}

std::optional<std::vector<std::byte>> Buffer::take_initial_contents() {
  std::lock_guard lock(mutex_);
  if (!initial_pending_) return std::nullopt;
  initial_pending_ = false;
  return std::exchange(mapped_, {});
}

Sampler::Sampler(const SamplerDescriptor& descriptor, bool valid)
    : Resource(descriptor.label, valid), descriptor_(descriptor) {}

BindGroupLayout::BindGroupLayout(const BindGroupLayoutDescriptor& descriptor, bool valid)
    : Resource(descriptor.label, valid), descriptor_(descriptor) {
  std::ranges::sort(descriptor_.entries, {}, &BindGroupLayoutEntry::binding);
}

const BindGroupLayoutEntry* BindGroupLayout::entry(std::uint32_t binding) const {
  for (const auto& entry : descriptor_.entries)
    if (entry.binding == binding) return &entry;
  return nullptr;
}

std::vector<std::uint32_t> BindGroupLayout::dynamic_bindings() const {
  std::vector<std::uint32_t> bindings;
  for (const auto& entry : descriptor_.entries)
    if (entry.has_dynamic_offset) bindings.push_back(entry.binding);
  return bindings;
}

PipelineLayout::PipelineLayout(PipelineLayoutDescriptor descriptor, bool valid)
    : Resource(descriptor.label, valid), descriptor_(std::move(descriptor)) {}

BindGroup::BindGroup(BindGroupDescriptor descriptor, bool valid)
    : Resource(descriptor.label, valid), descriptor_(std::move(descriptor)) {
  ++count_bind_groups;
}

const BindGroupEntry* BindGroup::entry(std::uint32_t binding) const {
  for (const auto& entry : descriptor_.entries)
    if (entry.binding == binding) return &entry;
  return nullptr;
}

ShaderModule::ShaderModule(ShaderModuleDescriptor descriptor, bool valid)
    : Resource(descriptor.label, valid), descriptor_(std::move(descriptor)) {
  ++count_modules;
}

const EntryPoint* ShaderModule::entry_point(std::string_view name) const {
  for (const auto& entry : descriptor_.entry_points)
    if (entry.name == name) return &entry;
  return nullptr;
}

RenderPipeline::RenderPipeline(RenderPipelineDescriptor descriptor, bool valid)
    : Resource(descriptor.label, valid), descriptor_(std::move(descriptor)) {
  ++count_pipelines;
}

Queue::~Queue() = default;
Surface::~Surface() = default;
Adapter::~Adapter() = default;
Instance::~Instance() = default;

// ----- device -----------------------------------------------------------------

Device::Device(std::string label, Feature features, Limits limits)
    : label_(std::move(label)), features_(features), limits_(limits), thread_(std::this_thread::get_id()) {
  ++count_devices;
}

Device::~Device() = default;

CommandEncoder Device::create_command_encoder(std::string label) { return CommandEncoder(shared_from_this(), std::move(label)); }

void Device::push_error_scope(ErrorFilter filter) {
  std::lock_guard lock(mutex_);
  scopes_.push_back({filter, std::nullopt});
}

std::optional<Error> Device::pop_error_scope() {
  std::lock_guard lock(mutex_);
  if (scopes_.empty()) return Error{ErrorKind::Validation, "pop_error_scope called with no open error scope"};
  auto error = std::move(scopes_.back().error);
  scopes_.pop_back();
  return error;
}

void Device::on_uncaptured_error(UncapturedErrorHandler handler) {
  std::lock_guard lock(mutex_);
  uncaptured_ = std::move(handler);
}

void Device::report_error(Error error) {
  // A lost device has nothing more to say: its objects are all invalid.
  if (lost_.load()) return;
  if (error.kind == ErrorKind::OutOfMemory) error.message = "Out of Memory";
  auto filter = error.kind == ErrorKind::Validation    ? ErrorFilter::Validation
                : error.kind == ErrorKind::OutOfMemory ? ErrorFilter::OutOfMemory
                                                       : ErrorFilter::Internal;
  UncapturedErrorHandler handler;
  {
    std::lock_guard lock(mutex_);
    for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
      if (scope->filter != filter) continue;
      if (!scope->error) scope->error = std::move(error);
      return;
    }
    handler = uncaptured_;
  }
  // Called outside the lock: a handler may use the device.
  if (handler) {
    handler(error);
  } else {
    foundation::log::error("zeph::gpu", format("Uncaptured GPU error: {}", error.message));
  }
}

void Device::on_device_lost(DeviceLostHandler handler) {
  std::lock_guard lock(mutex_);
  lost_handler_ = std::move(handler);
}

void Device::mark_lost(DeviceLostReason reason, const std::string& message) {
  DeviceLostHandler handler;
  {
    std::lock_guard lock(mutex_);
    lost_ = true;
    if (lost_notified_) return;
    lost_notified_ = true;
    handler = lost_handler_;
  }
  if (handler) handler(reason, message);
}

// ----- validation shared by the backends ----------------------------------------

std::optional<std::string> Device::validate_texture(const TextureDescriptor& d) const {
  auto name = format("Texture with '{}' label", d.label);
  if (d.size.width == 0 || d.size.height == 0) return format("{}: size {}x{} is empty", name, d.size.width, d.size.height);
  if (d.size.width > limits_.max_texture_dimension_2d || d.size.height > limits_.max_texture_dimension_2d)
    return format("{}: size {}x{} exceeds the maximum texture dimension {}", name, d.size.width, d.size.height,
                       limits_.max_texture_dimension_2d);
  if (!any(d.usage)) return format("{}: no usage given", name);
  auto features = format_features(d.format);
  if (!contains(features.allowed_usages, d.usage))
    return format("{}: format {} does not allow usages {} (allowed: {})", name, format_name(d.format),
                       usage_names(d.usage), usage_names(features.allowed_usages));
  if (!features.supports_sample_count(d.sample_count))
    return format("{}: sample count {} is not supported for format {}", name, d.sample_count, format_name(d.format));
  if (d.sample_count > 1 && d.usage != TextureUsage::RenderAttachment)
    return format("{}: a multisampled texture can only be a render attachment", name);
  return std::nullopt;
}

std::optional<std::string> Device::validate_buffer(const BufferDescriptor& d) const {
  if (d.size > limits_.max_buffer_size)
    return format("Buffer with '{}' label: size {} exceeds the maximum buffer size {}", d.label, d.size,
                       limits_.max_buffer_size);
  return std::nullopt;
}

std::optional<std::string> Device::validate_bind_group(const BindGroupDescriptor& d) const {
  auto name = format("BindGroup with '{}' label", d.label);
  if (!d.layout || !d.layout->is_valid()) return format("{}: its layout is invalid", name);
  const auto& layout_entries = d.layout->descriptor().entries;
  if (layout_entries.size() != d.entries.size())
    return format("{}: {} entries given, its layout '{}' has {}", name, d.entries.size(), d.layout->label(),
                       layout_entries.size());
  for (const auto& entry : d.entries) {
    const auto* expected = d.layout->entry(entry.binding);
    if (!expected) return format("{}: binding {} is not in its layout", name, entry.binding);
    bool is_buffer = expected->kind == BindingKind::UniformBuffer || expected->kind == BindingKind::StorageBuffer;
    if (is_buffer) {
      const auto* buffer = std::get_if<BufferBinding>(&entry.resource);
      if (!buffer || !buffer->buffer) return format("{}: binding {} needs a buffer", name, entry.binding);
      if (!buffer->buffer->is_valid())
        return format("{}: Buffer with '{}' label is invalid", name, buffer->buffer->label());
      auto needed = expected->kind == BindingKind::UniformBuffer ? BufferUsage::Uniform : BufferUsage::Storage;
      if (!contains(buffer->buffer->usage(), needed))
        return format("{}: Buffer with '{}' label lacks the usage its binding {} needs", name,
                           buffer->buffer->label(), entry.binding);
      auto alignment = expected->kind == BindingKind::UniformBuffer ? limits_.min_uniform_buffer_offset_alignment
                                                                    : limits_.min_storage_buffer_offset_alignment;
      if (buffer->offset % alignment != 0)
        return format("{}: offset {} of binding {} is not a multiple of {}", name, buffer->offset, entry.binding,
                           alignment);
      auto size = buffer->size ? buffer->size : buffer->buffer->size() - std::min(buffer->offset, buffer->buffer->size());
      if (buffer->offset + size > buffer->buffer->size())
        return format("{}: binding {} reaches past the end of Buffer with '{}' label", name, entry.binding,
                           buffer->buffer->label());
    } else if (expected->kind == BindingKind::Texture) {
      const auto* view = std::get_if<std::shared_ptr<TextureView>>(&entry.resource);
      if (!view || !*view) return format("{}: binding {} needs a texture view", name, entry.binding);
      if (!(*view)->is_valid()) return format("{}: TextureView with '{}' label is invalid", name, (*view)->label());
      if (!contains((*view)->texture()->usage(), TextureUsage::TextureBinding))
        return format("{}: Texture with '{}' label lacks the TEXTURE_BINDING usage", name, (*view)->label());
      bool integer = (*view)->texture()->format() == TextureFormat::Rgba32Uint;
      if (integer != (expected->sample_type == TextureSampleType::Uint))
        return format("{}: the sample type of binding {} does not match format {}", name, entry.binding,
                           format_name((*view)->texture()->format()));
    } else {
      const auto* sampler = std::get_if<std::shared_ptr<Sampler>>(&entry.resource);
      if (!sampler || !*sampler) return format("{}: binding {} needs a sampler", name, entry.binding);
    }
  }
  return std::nullopt;
}

std::optional<std::string> Device::validate_pipeline_layout(const PipelineLayoutDescriptor& d) const {
  if (d.bind_group_layouts.size() > limits_.max_bind_groups)
    return format("PipelineLayout with '{}' label: {} bind groups, at most {} allowed", d.label,
                       d.bind_group_layouts.size(), limits_.max_bind_groups);
  std::uint32_t dynamic_uniforms = 0, dynamic_storage = 0, storage = 0;
  for (const auto& layout : d.bind_group_layouts) {
    if (!layout || !layout->is_valid()) return format("PipelineLayout with '{}' label: a bind group layout is invalid", d.label);
    for (const auto& entry : layout->descriptor().entries) {
      if (entry.binding >= limits_.max_bindings_per_bind_group)
        return format("PipelineLayout with '{}' label: binding {} of '{}' is beyond the {} bindings of a group",
                           d.label, entry.binding, layout->label(), limits_.max_bindings_per_bind_group);
      if (entry.kind == BindingKind::StorageBuffer) {
        ++storage;
        if (entry.has_dynamic_offset) ++dynamic_storage;
      }
      if (entry.kind == BindingKind::UniformBuffer && entry.has_dynamic_offset) ++dynamic_uniforms;
    }
  }
  if (storage > limits_.max_storage_buffers_per_shader_stage)
    return format("PipelineLayout with '{}' label: {} storage buffers, at most {} allowed", d.label, storage,
                       limits_.max_storage_buffers_per_shader_stage);
  if (dynamic_uniforms > limits_.max_dynamic_uniform_buffers_per_pipeline_layout ||
      dynamic_storage > limits_.max_dynamic_storage_buffers_per_pipeline_layout)
    return format("PipelineLayout with '{}' label: too many buffers with dynamic offsets", d.label);
  return std::nullopt;
}

std::optional<std::string> Device::validate_render_pipeline(const RenderPipelineDescriptor& d) const {
  auto name = format("RenderPipeline with '{}' label", d.label);
  if (!d.layout || !d.layout->is_valid()) return format("{}: its layout is invalid", name);
  for (const auto* stage : {&d.vertex, &d.fragment}) {
    if (!stage->module || !stage->module->is_valid()) return format("{}: a shader module is invalid", name);
    const auto* entry = stage->module->entry_point(stage->entry_point);
    auto kind = stage == &d.vertex ? ShaderStageKind::Vertex : ShaderStageKind::Fragment;
    if (!entry || entry->stage != kind)
      return format("{}: module '{}' has no {} entry point '{}'", name, stage->module->label(),
                         kind == ShaderStageKind::Vertex ? "vertex" : "fragment", stage->entry_point);
  }
  if (d.targets.size() != 1) return format("{}: exactly one color target is supported", name);
  const auto& target = d.targets.front();
  auto features = format_features(target.format);
  if (!contains(features.allowed_usages, TextureUsage::RenderAttachment))
    return format("{}: format {} is not renderable", name, format_name(target.format));
  if (!features.supports_sample_count(d.sample_count))
    return format("{}: sample count {} is not supported for format {}", name, d.sample_count,
                       format_name(target.format));
  if (target.blend) {
    if (!features.blendable) return format("{}: format {} is not blendable", name, format_name(target.format));
    bool dual = target.blend->color.uses_dual_source() || target.blend->alpha.uses_dual_source();
    if (dual && !contains(features_, Feature::DualSourceBlending))
      return format("{}: blend factors of the second source need the feature DUAL_SOURCE_BLENDING", name);
  }
  return std::nullopt;
}

}  // namespace zeph::gpu
