#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "foundation/log.hpp"
#include "foundation/panic.hpp"
#include "zeph/gpu/format_text.hpp"
#include "zeph_gpu_renderer/renderer/buffers.hpp"

// The dynamic-offset uniform arenas and the globals buffer.
namespace zeph_gpu_renderer::renderer::buffers {

using zeph::gpu::BufferUsage;
using zeph::gpu::format;

namespace {

constexpr std::uint64_t MAX_U32 = std::numeric_limits<std::uint32_t>::max();

std::uint64_t round_up(std::uint64_t value, std::uint64_t step) {
  step = std::max<std::uint64_t>(step, 1);
  return (value + step - 1) / step * step;
}

}  // namespace

std::uint64_t uniform_byte_limit(const zeph::gpu::Limits& limits) { return std::min(limits.max_buffer_size, MAX_U32); }

// ----- uniform arenas ------------------------------------------------------------------

UniformArena::UniformArena(std::shared_ptr<zeph::gpu::Device> device, std::string name, std::uint64_t record_size,
                           std::uint64_t initial_capacity)
    : device_(std::move(device)),
      name_(std::move(name)),
      record_size_(record_size),
      stride_(round_up(record_size, device_->limits().min_uniform_buffer_offset_alignment)),
      capacity_(initial_capacity) {
  create_buffer();
}

UniformArena UniformArena::filter_uniforms(std::shared_ptr<zeph::gpu::Device> device) {
  return UniformArena(std::move(device), "filter_uniforms", sizeof(pipelines::BlurUniforms), 16);
}

UniformArena UniformArena::surface_uniforms(std::shared_ptr<zeph::gpu::Device> device) {
  return UniformArena(std::move(device), "surface_uniforms", sizeof(pipelines::SurfaceUniforms), 8);
}

UniformArena::UniformArena(UniformArena&&) noexcept = default;
UniformArena::~UniformArena() = default;

void UniformArena::create_buffer() {
  buffer_ = device_->create_buffer({name_, stride_ * capacity_, BufferUsage::Uniform | BufferUsage::CopyDst});
}

bool UniformArena::ensure(std::uint64_t slots, std::uint64_t limit) {
  if (capacity_ >= slots) return true;
  const auto capacity = std::bit_ceil(slots);
  if (capacity > MAX_U32 || stride_ * capacity > std::min(limit, MAX_U32)) return false;
  capacity_ = capacity;
  create_buffer();
  ++generation_;
  return true;
}

bool UniformArena::begin(std::uint64_t slots) {
  if (capacity_ < slots) return false;
  used_ = 0;
  mapped_slots_ = 0;
  if (view_) {
    view_->submit();
    view_.reset();
  }
  if (slots == 0) return true;
  if (auto view = device_->queue().write_buffer_with(buffer_, 0, slots * stride_)) view_.emplace(std::move(*view));
  if (!view_) return false;
  std::ranges::fill(view_->data(), std::byte{0});
  mapped_slots_ = slots;
  return true;
}

std::uint32_t UniformArena::push(std::span<const std::byte> record) {
  // Slots beyond those begun would write past the frame's view.
  if (used_ >= capacity_ || (view_ && used_ >= mapped_slots_))
    foundation::fatal(format("{} capacity must be ensured before rendering", name_));
  if (!view_) foundation::fatal("uniform uploads must begin before rendering");
  const auto offset = used_ * stride_;
  if (offset > MAX_U32) foundation::fatal("dynamic uniform offsets are limited to u32");
  std::memcpy(view_->data().data() + offset, record.data(), std::min<std::size_t>(record.size(), record_size_));
  ++used_;
  return std::uint32_t(offset);
}

void UniformArena::end() {
  if (!view_) return;
  view_->submit();
  view_.reset();
}

std::uint64_t UniformArena::byte_limit() const { return uniform_byte_limit(device_->limits()); }

bool prepare_frame_uniforms(UniformArena& filter, UniformArena& surface, std::uint64_t filter_slots,
                            std::uint64_t surface_slots) {
  const bool filter_fits = filter.ensure(filter_slots, filter.byte_limit());
  const bool surface_fits = surface.ensure(surface_slots, surface.byte_limit());
  if (!filter_fits || !surface_fits) {
    foundation::log::error(resources_log_target,
                           format("scene uniform data exceeds the GPU buffer limit: {} filter uniforms and {} surface "
                                  "uniforms",
                                  filter_slots, surface_slots));
    return false;
  }
  const bool filter_mapped = filter.begin(filter_slots);
  const bool surface_mapped = surface.begin(surface_slots);
  if (!filter_mapped || !surface_mapped) {
    filter.end();
    surface.end();
    foundation::log::error(resources_log_target, "failed to map frame uniform staging memory");
    return false;
  }
  return true;
}

// ----- globals ------------------------------------------------------------------------------

GlobalsBuffer::GlobalsBuffer(std::shared_ptr<zeph::gpu::Device> device, const pipelines::BindGroupLayouts& layouts)
    : device_(std::move(device)) {
  const auto alignment = device_->limits().min_uniform_buffer_offset_alignment;
  path_offset_ = round_up(sizeof(pipelines::GlobalUniforms), alignment);
  font_offset_ = round_up(path_offset_ + sizeof(pipelines::GlobalUniforms), alignment);
  const auto size = font_offset_ + sizeof(pipelines::FontRasterizationUniforms);
  buffer_ = device_->create_buffer({"globals_buffer", size, BufferUsage::Uniform | BufferUsage::CopyDst});
  const zeph::gpu::BufferBinding font{buffer_, font_offset_, sizeof(pipelines::FontRasterizationUniforms)};
  globals_bind_group_ = device_->create_bind_group(
      {"globals_bind_group",
       layouts.globals,
       {{0, zeph::gpu::BufferBinding{buffer_, 0, sizeof(pipelines::GlobalUniforms)}}, {1, font}}});
  path_globals_bind_group_ = device_->create_bind_group(
      {"path_globals_bind_group",
       layouts.globals,
       {{0, zeph::gpu::BufferBinding{buffer_, path_offset_, sizeof(pipelines::GlobalUniforms)}}, {1, font}}});
}

bool GlobalsBuffer::write_globals(const GlobalValues& values) {
  if (written_ == values) return false;
  const auto size = font_offset_ + sizeof(pipelines::FontRasterizationUniforms);
  if (size == 0) foundation::fatal("global uniforms are non-empty");
  auto view = device_->queue().write_buffer_with(buffer_, 0, size);
  if (!view) foundation::fatal("global uniform upload must fit its buffer");
  auto bytes = view->data();
  std::ranges::fill(bytes, std::byte{0});
  const pipelines::GlobalUniforms globals{
      {values.viewport_size[0], values.viewport_size[1]},
      values.premultiplied_alpha ? pipelines::ShaderBool::Enabled : pipelines::ShaderBool::Disabled,
      0};
  const pipelines::GlobalUniforms path_globals{{values.viewport_size[0], values.viewport_size[1]},
                                               pipelines::ShaderBool::Disabled,
                                               0};
  std::memcpy(bytes.data(), &globals, sizeof globals);
  std::memcpy(bytes.data() + path_offset_, &path_globals, sizeof path_globals);
  std::memcpy(bytes.data() + font_offset_, &values.font, sizeof values.font);
  view->submit();
  written_ = values;
  ++writes_;
  return true;
}

}  // namespace zeph_gpu_renderer::renderer::buffers
