#include "zeph_gpu_renderer/renderer/buffers.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>
#include <variant>

#include "foundation/log.hpp"
#include "foundation/panic.hpp"
#include "zeph/gpu/format_text.hpp"
#include "zeph/scene/scene.hpp"

// The instance arena: sizing a frame, growing the storage, and the frame's
// mapped views.
namespace zeph_gpu_renderer::renderer::buffers {

using zeph::gpu::BufferUsage;
using zeph::gpu::format;
using pipelines::DATA_TEXTURE_WIDTH;
using pipelines::LayoutKind;

namespace {

constexpr std::uint64_t MAX_U64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t MAX_U32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t INITIAL_CAPACITY = 65536;
constexpr std::uint64_t INITIAL_RANGE_SLOTS = 256;
// One row of the data texture: 1024 texels of 16 bytes.
constexpr std::uint64_t TEXEL_BYTES = 16;
constexpr std::uint64_t ROW_BYTES = DATA_TEXTURE_WIDTH * TEXEL_BYTES;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > MAX_U64 - b ? MAX_U64 : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > MAX_U64 / b ? MAX_U64 : a * b; }
std::uint64_t round_up(std::uint64_t value, std::uint64_t step) {
  const auto remainder = value % step;
  return remainder == 0 ? value : saturating_add(value, step - remainder);
}
std::uint64_t next_power_of_two(std::uint64_t value) {
  return value > (std::uint64_t(1) << 63) ? MAX_U64 : std::bit_ceil(std::max<std::uint64_t>(value, 1));
}
std::uint64_t ceil_div(std::uint64_t value, std::uint64_t step) { return value / step + (value % step != 0); }

// Views move but do not assign.
void hold(std::optional<zeph::gpu::QueueWriteBufferView>& slot, std::optional<zeph::gpu::QueueWriteBufferView> view) {
  slot.reset();
  if (view) slot.emplace(std::move(*view));
}

}  // namespace

std::uint64_t aligned_offset(InstanceMode mode, std::uint64_t record_size, std::uint64_t offset) {
  const auto alignment = mode == InstanceMode::DataTexture ? TEXEL_BYTES : std::max<std::uint64_t>(record_size, 1);
  return round_up(offset, alignment);
}

FrameStorage frame_storage_size(const zeph::scene::RenderPlan& plan, InstanceMode mode) {
  FrameStorage storage;
  auto batch = [&](std::uint64_t record_size, std::uint64_t count) {
    if (count == 0) return;
    storage.bytes = saturating_add(aligned_offset(mode, record_size, storage.bytes), saturating_mul(count, record_size));
    storage.batches = saturating_add(storage.batches, 1);
  };
  for (const auto& step : plan.steps) {
    std::visit(
        [&](const auto& s) {
          using Step = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<Step, zeph::scene::ShadowsStep>) {
            batch(SHADOW_BYTES, s.range.size());
          } else if constexpr (std::is_same_v<Step, zeph::scene::QuadsStep>) {
            batch(QUAD_BYTES, s.range.size());
          } else if constexpr (std::is_same_v<Step, zeph::scene::UnderlinesStep>) {
            batch(UNDERLINE_BYTES, s.range.size());
          } else if constexpr (std::is_same_v<Step, zeph::scene::MonochromeSpritesStep> ||
                               std::is_same_v<Step, zeph::scene::SubpixelSpritesStep>) {
            batch(MONOCHROME_SPRITE_BYTES, s.range.size());
          } else if constexpr (std::is_same_v<Step, zeph::scene::PolychromeSpritesStep>) {
            batch(POLYCHROME_SPRITE_BYTES, s.range.size());
          } else if constexpr (std::is_same_v<Step, zeph::scene::PathsStep>) {
            if (s.vertex_count == 0) return;
            batch(PATH_VERTEX_BYTES, s.vertex_count);
            batch(PATH_SPRITE_BYTES, s.sprite_count);
          }
        },
        step);
  }
  return storage;
}

// ----- instance arena ----------------------------------------------------------------

InstanceArena::InstanceArena(std::shared_ptr<zeph::gpu::Device> device, const pipelines::BindGroupLayouts& layouts,
                             InstanceMode mode)
    : device_(std::move(device)), layouts_(layouts), mode_(mode) {
  const auto& limits = device_->limits();
  if (mode_ == InstanceMode::Storage) {
    max_capacity_ = std::min(limits.max_buffer_size, limits.max_storage_buffer_binding_size);
  } else {
    // Whole rows, so that the frame's row-wise copy never reads past the
    // staging buffer.
    max_capacity_ = std::min(saturating_mul(limits.max_texture_dimension_2d, ROW_BYTES),
                             limits.max_buffer_size / ROW_BYTES * ROW_BYTES);
    range_stride_ = std::max<std::uint64_t>(limits.min_uniform_buffer_offset_alignment, 256);
    max_range_slots_ = limits.max_buffer_size / range_stride_;
    range_capacity_ = std::min(max_range_slots_, INITIAL_RANGE_SLOTS);
    create_ranges();
  }
  capacity_ = std::min(max_capacity_, INITIAL_CAPACITY);
  create_storage();
  rebuild_instance_bind_group();
}

InstanceArena::~InstanceArena() = default;

void InstanceArena::create_storage() {
  if (mode_ == InstanceMode::Storage) {
    instance_buffer_ = device_->create_buffer(
        {"instance_buffer", std::max<std::uint64_t>(capacity_, 16), BufferUsage::Storage | BufferUsage::CopyDst});
    return;
  }
  const auto rows = std::max<std::uint64_t>(ceil_div(capacity_, ROW_BYTES), 1);
  // Copy source as well, so that tests can read the packed records back.
  data_texture_ = device_->create_texture({"instance_data_texture",
                                           {DATA_TEXTURE_WIDTH, std::uint32_t(rows)},
                                           zeph::gpu::TextureFormat::Rgba32Uint,
                                           1,
                                           zeph::gpu::TextureUsage::CopyDst | zeph::gpu::TextureUsage::TextureBinding |
                                               zeph::gpu::TextureUsage::CopySrc});
  data_texture_view_ = zeph::gpu::create_view(data_texture_, "instance_data_texture");
  instance_buffer_ = device_->create_buffer(
      {"instance_staging", rows * ROW_BYTES, BufferUsage::CopySrc | BufferUsage::CopyDst});
}

void InstanceArena::create_ranges() {
  // Copy source as well, so that tests can read the slots back.
  range_buffer_ = device_->create_buffer({"downlevel_range_uniforms",
                                          std::max<std::uint64_t>(range_capacity_, 1) * range_stride_,
                                          BufferUsage::Uniform | BufferUsage::CopyDst | BufferUsage::CopySrc});
}

pipelines::InstanceBinding InstanceArena::instance_binding() const {
  if (mode_ == InstanceMode::Storage) return zeph::gpu::BufferBinding{instance_buffer_, 0, 0};
  return pipelines::DataTextureInstances{data_texture_view_,
                                         zeph::gpu::BufferBinding{range_buffer_, 0, sizeof(pipelines::DataRange)}};
}

void InstanceArena::rebuild_instance_bind_group() {
  std::vector<zeph::gpu::BindGroupEntry> entries;
  auto binding = instance_binding();
  if (const auto* buffer = std::get_if<zeph::gpu::BufferBinding>(&binding)) {
    entries.push_back({0, *buffer});
  } else {
    const auto& data = std::get<pipelines::DataTextureInstances>(binding);
    entries.push_back({0, data.data_texture});
    entries.push_back({4, data.data_range});
  }
  instance_bind_group_ = device_->create_bind_group({"instances", layouts_.instances, std::move(entries)});
}

bool InstanceArena::ensure(std::uint64_t bytes, std::uint64_t batches) {
  auto too_many_bytes = [&] {
    foundation::log::error(log_target, format("scene requires {} storage bytes, exceeding the GPU limit of {}", bytes,
                                              max_capacity_));
    return false;
  };
  if (mode_ == InstanceMode::Storage) {
    if (capacity_ >= bytes) return true;
    if (bytes > max_capacity_) return too_many_bytes();
    capacity_ = std::min(next_power_of_two(bytes), max_capacity_);
    create_storage();
  } else {
    if (batches > max_range_slots_) {
      foundation::log::error(log_target, format("scene requires {} instance batches, exceeding the range uniform limit "
                                                "of {} slots",
                                                batches, max_range_slots_));
      return false;
    }
    if (capacity_ >= bytes && range_capacity_ >= batches) return true;
    if (bytes > max_capacity_) return too_many_bytes();
    if (capacity_ < bytes) {
      capacity_ = std::min(next_power_of_two(bytes), max_capacity_);
      create_storage();
    }
    if (range_capacity_ < batches) {
      range_capacity_ = std::min(next_power_of_two(batches), max_range_slots_);
      create_ranges();
    }
  }
  rebuild_instance_bind_group();
  clear_bind_group_caches();
  foundation::log::info(log_target, format("increased instance buffer size to {}", capacity_));
  return true;
}

void InstanceArena::reset_frame() {
  frame_.instances.reset();
  frame_.ranges.reset();
  frame_.limit = frame_.used = frame_.used_slots = frame_.mapped_slots = 0;
}

bool InstanceArena::begin_frame(std::uint64_t bytes, std::uint64_t batches) {
  reset_frame();
  if (capacity_ < bytes) return false;
  auto& queue = device_->queue();
  if (bytes > 0) {
    // Queue writes go in whole 32-bit words.
    hold(frame_.instances,
         queue.write_buffer_with(instance_buffer_, 0, std::min(round_up(bytes, 4), instance_buffer_->size())));
    if (!frame_.instances) return false;
  }
  if (mode_ == InstanceMode::DataTexture && batches > 0) {
    frame_.mapped_slots = std::min(batches, range_capacity_);
    hold(frame_.ranges, queue.write_buffer_with(range_buffer_, 0, frame_.mapped_slots * range_stride_));
    if (!frame_.ranges) {
      reset_frame();
      return false;
    }
  }
  frame_.limit = bytes;
  return true;
}

std::optional<InstanceRange> InstanceArena::push_records(const void* records, std::size_t count,
                                                         std::uint64_t record_size) {
  if (count == 0) return InstanceRange{0, 0, 0, mode_};
  if (count > MAX_U32) return std::nullopt;
  const auto offset = aligned_offset(mode_, record_size, frame_.used);
  const auto bytes = std::uint64_t(count) * record_size;
  const auto end = saturating_add(offset, bytes);
  if (end > frame_.limit) return std::nullopt;

  InstanceRange range{0, std::uint32_t(count), 0, mode_};
  if (mode_ == InstanceMode::DataTexture) {
    if (offset >= (std::uint64_t(1) << 36) || !frame_.ranges || frame_.used_slots >= frame_.mapped_slots)
      return std::nullopt;
    const auto range_offset = frame_.used_slots * range_stride_;
    if (range_offset > MAX_U32) return std::nullopt;
    pipelines::DataRange data_range{std::uint32_t(offset / TEXEL_BYTES), std::uint32_t(count), 0, 0};
    std::memcpy(frame_.ranges->data().data() + range_offset, &data_range, sizeof data_range);
    ++frame_.used_slots;
    range.range_offset = std::uint32_t(range_offset);
  } else {
    const auto first = offset / record_size;
    if (first + count > MAX_U32) foundation::fatal("arena capacity is bounded by the 32-bit instance index");
    range.first_instance = std::uint32_t(first);
  }
  if (!frame_.instances) foundation::fatal("non-empty frame uploads have mapped staging memory");
  std::memcpy(frame_.instances->data().data() + offset, records, bytes);
  frame_.used = end;
  return range;
}

std::optional<InstanceRange> InstanceArena::push(std::span<const zeph::scene::Quad> records) {
  return push_records(records.data(), records.size(), QUAD_BYTES);
}
std::optional<InstanceRange> InstanceArena::push(std::span<const zeph::scene::Shadow> records) {
  return push_records(records.data(), records.size(), SHADOW_BYTES);
}
std::optional<InstanceRange> InstanceArena::push(std::span<const zeph::scene::MonochromeSprite> records) {
  return push_records(records.data(), records.size(), MONOCHROME_SPRITE_BYTES);
}
std::optional<InstanceRange> InstanceArena::push(std::span<const zeph::scene::SubpixelSprite> records) {
  return push_records(records.data(), records.size(), MONOCHROME_SPRITE_BYTES);
}
std::optional<InstanceRange> InstanceArena::push(std::span<const zeph::scene::PolychromeSprite> records) {
  return push_records(records.data(), records.size(), POLYCHROME_SPRITE_BYTES);
}
std::optional<InstanceRange> InstanceArena::push(std::span<const pipelines::PathRasterizationVertex> records) {
  return push_records(records.data(), records.size(), PATH_VERTEX_BYTES);
}
std::optional<InstanceRange> InstanceArena::push(std::span<const zeph::scene::Underline> records) {
  return push_records(records.data(), records.size(), UNDERLINE_BYTES);
}
std::optional<InstanceRange> InstanceArena::push(std::span<const pipelines::PathSprite> records) {
  return push_records(records.data(), records.size(), PATH_SPRITE_BYTES);
}

void InstanceArena::end_frame(zeph::gpu::CommandEncoder& encoder) {
  if (frame_.instances) frame_.instances->submit();
  if (frame_.ranges) frame_.ranges->submit();
  if (mode_ == InstanceMode::DataTexture && frame_.used > 0) {
    const auto rows = ceil_div(frame_.used, ROW_BYTES);
    encoder.copy_buffer_to_texture_before_passes({instance_buffer_,
                                                  0,
                                                  std::uint32_t(ROW_BYTES),
                                                  data_texture_,
                                                  0,
                                                  0,
                                                  {DATA_TEXTURE_WIDTH, std::uint32_t(rows)}});
  }
  frame_.instances.reset();
  frame_.ranges.reset();
}

std::shared_ptr<zeph::gpu::BindGroup> InstanceArena::layout_bind_group(
    LayoutKind kind, const std::shared_ptr<zeph::gpu::TextureView>& texture,
    const std::shared_ptr<zeph::gpu::Sampler>& sampler) {
  if (kind == LayoutKind::Instances) return instance_bind_group_;
  auto& cached = layout_groups_[kind];
  if (!cached.group || cached.view != texture) {
    cached.view = texture;
    cached.group =
        pipelines::textured_instances_bind_group(*device_, layouts_, kind, instance_binding(), texture, sampler);
  }
  return cached.group;
}

std::shared_ptr<zeph::gpu::BindGroup> InstanceArena::sprite_bind_group(
    LayoutKind kind, zeph::scene::AtlasTextureId texture_id, const std::shared_ptr<zeph::gpu::TextureView>& view,
    const std::shared_ptr<zeph::gpu::Sampler>& sampler) {
  auto& cached = sprite_groups_[{kind, texture_id.index, texture_id.kind}];
  if (!cached.group || cached.view != view) {
    cached.view = view;
    cached.group = pipelines::textured_instances_bind_group(*device_, layouts_, kind, instance_binding(), view, sampler);
  }
  return cached.group;
}

void InstanceArena::clear_bind_group_caches() {
  layout_groups_.clear();
  sprite_groups_.clear();
}

}  // namespace zeph_gpu_renderer::renderer::buffers
