#include "foundation/panic.hpp"
#include "zeph/gpu/format_text.hpp"
#include "zeph/gpu/objects.hpp"

namespace zeph::gpu {

// ----- encoder ------------------------------------------------------------------

CommandEncoder::CommandEncoder(std::shared_ptr<Device> device, std::string label) : device_(std::move(device)) {
  buffer_.label = std::move(label);
  check_thread();
}

void CommandEncoder::check_thread() const {
  if (std::this_thread::get_id() != device_->device_thread())
    foundation::fatal(format("CommandEncoder with '{}' label used on a thread other than its device's thread",
                                  buffer_.label));
}

void CommandEncoder::record(Command command) {
  if (buffer_.valid) buffer_.commands.push_back(std::move(command));
}

void CommandEncoder::invalidate(const std::string& message) {
  if (!buffer_.valid) return;  // one error per encoder, as the first one explains the rest
  buffer_.valid = false;
  buffer_.commands.clear();
  buffer_.pre_pass_uploads.clear();
  device_->report_error({ErrorKind::Validation, format("In CommandEncoder with '{}' label: {}", buffer_.label, message)});
}

RenderPass CommandEncoder::begin_render_pass(const RenderPassDescriptor& descriptor) {
  check_thread();
  const auto& attachment = descriptor.color_attachment;
  auto fail = [&](const std::string& message) {
    invalidate(format("render pass '{}': {}", descriptor.label, message));
    in_pass_ = true;
    return RenderPass(this, descriptor.label, TextureFormat::Rgba8Unorm, 1, {});
  };
  if (in_pass_) return fail("a pass is already open");
  if (!attachment.view || !attachment.view->is_valid()) return fail("the color attachment is invalid");
  const auto& texture = *attachment.view->texture();
  if (!contains(texture.usage(), TextureUsage::RenderAttachment))
    return fail(format("Texture with '{}' label lacks the RENDER_ATTACHMENT usage", texture.label()));
  if (attachment.resolve_target) {
    if (!attachment.resolve_target->is_valid()) return fail("the resolve target is invalid");
    const auto& resolve = *attachment.resolve_target->texture();
    if (texture.sample_count() == 1) return fail("a resolve target needs a multisampled attachment");
    if (resolve.sample_count() != 1 || resolve.format() != texture.format() || resolve.width() != texture.width() ||
        resolve.height() != texture.height() || !contains(resolve.usage(), TextureUsage::RenderAttachment))
      return fail(format("Texture with '{}' label cannot be the resolve target", resolve.label()));
  }
  in_pass_ = true;
  record(command::BeginPass{descriptor});
  return RenderPass(this, descriptor.label, texture.format(), texture.sample_count(), texture.descriptor().size);
}

std::optional<std::string> CommandEncoder::validate_copy(const BufferTextureCopy& copy) const {
  if (!copy.buffer || !copy.buffer->is_valid()) return "the source buffer is invalid";
  if (!copy.texture || !copy.texture->is_valid()) return "the destination texture is invalid";
  if (!contains(copy.buffer->usage(), BufferUsage::CopySrc))
    return format("Buffer with '{}' label lacks the COPY_SRC usage", copy.buffer->label());
  if (!contains(copy.texture->usage(), TextureUsage::CopyDst))
    return format("Texture with '{}' label lacks the COPY_DST usage", copy.texture->label());
  auto row = std::uint64_t(copy.size.width) * bytes_per_texel(copy.texture->format());
  if (copy.bytes_per_row < row || copy.bytes_per_row % bytes_per_texel(copy.texture->format()) != 0)
    return format("bytes per row {} does not hold a row of {} bytes", copy.bytes_per_row, row);
  if (copy.x + copy.size.width > copy.texture->width() || copy.y + copy.size.height > copy.texture->height())
    return format("the copy reaches outside Texture with '{}' label", copy.texture->label());
  auto end = copy.offset + std::uint64_t(copy.bytes_per_row) * (copy.size.height - 1) + row;
  if (copy.size.height > 0 && end > copy.buffer->size())
    return format("the copy reads past the end of Buffer with '{}' label", copy.buffer->label());
  return std::nullopt;
}

void CommandEncoder::copy_buffer_to_texture(const BufferTextureCopy& copy) {
  check_thread();
  if (in_pass_) return invalidate("copy_buffer_to_texture inside a render pass");
  if (auto problem = validate_copy(copy)) return invalidate(*problem);
  record(command::CopyBufferToTexture{copy});
}

void CommandEncoder::copy_buffer_to_texture_before_passes(const BufferTextureCopy& copy) {
  check_thread();
  if (auto problem = validate_copy(copy)) return invalidate(*problem);
  if (buffer_.valid) buffer_.pre_pass_uploads.push_back(command::CopyBufferToTexture{copy});
}

CommandBuffer CommandEncoder::finish() {
  check_thread();
  if (in_pass_) invalidate("finish called while a render pass is open");
  return std::exchange(buffer_, CommandBuffer{.label = buffer_.label, .valid = false});
}

// ----- render pass --------------------------------------------------------------

RenderPass::RenderPass(CommandEncoder* encoder, std::string label, TextureFormat format, std::uint32_t sample_count,
                       Extent size)
    : encoder_(encoder), label_(std::move(label)), format_(format), sample_count_(sample_count), size_(size) {}

RenderPass::RenderPass(RenderPass&& other) noexcept
    : encoder_(std::exchange(other.encoder_, nullptr)),
      label_(std::move(other.label_)),
      format_(other.format_),
      sample_count_(other.sample_count_),
      size_(other.size_),
      pipeline_(std::move(other.pipeline_)),
      groups_(std::move(other.groups_)) {}

RenderPass::~RenderPass() {
  if (encoder_) end();
}

bool RenderPass::fail(const std::string& message) {
  encoder_->invalidate(format("render pass '{}': {}", label_, message));
  return false;
}

void RenderPass::set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline) {
  encoder_->check_thread();
  if (!pipeline || !pipeline->is_valid())
    return void(fail(format("RenderPipeline with '{}' label is invalid", pipeline ? pipeline->label() : "")));
  const auto& d = pipeline->descriptor();
  if (d.targets.front().format != format_ || d.sample_count != sample_count_)
    return void(fail(format("RenderPipeline with '{}' label targets {} with {} samples, the attachment is {} with {}",
                                 d.label, format_name(d.targets.front().format), d.sample_count, format_name(format_),
                                 sample_count_)));
  pipeline_ = pipeline;
  encoder_->record(command::SetPipeline{pipeline});
}

void RenderPass::set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group,
                                std::span<const std::uint32_t> dynamic_offsets) {
  encoder_->check_thread();
  if (!group || !group->is_valid())
    return void(fail(format("BindGroup with '{}' label is invalid", group ? group->label() : "")));
  const auto& limits = encoder_->device_->limits();
  if (index >= limits.max_bind_groups) return void(fail(format("bind group index {} is out of range", index)));
  const auto& layout = *group->descriptor().layout;
  auto dynamic = layout.dynamic_bindings();
  if (dynamic.size() != dynamic_offsets.size())
    return void(fail(format("BindGroup with '{}' label takes {} dynamic offsets, {} given", group->label(),
                                 dynamic.size(), dynamic_offsets.size())));
  for (std::size_t i = 0; i < dynamic.size(); ++i) {
    const auto* entry = layout.entry(dynamic[i]);
    const auto& binding = std::get<BufferBinding>(group->entry(dynamic[i])->resource);
    auto alignment = entry->kind == BindingKind::UniformBuffer ? limits.min_uniform_buffer_offset_alignment
                                                               : limits.min_storage_buffer_offset_alignment;
    if (dynamic_offsets[i] % alignment != 0)
      return void(fail(format("dynamic offset {} is not a multiple of {}", dynamic_offsets[i], alignment)));
    auto size = binding.size ? binding.size : binding.buffer->size() - binding.offset;
    if (binding.offset + dynamic_offsets[i] + size > binding.buffer->size())
      return void(fail(format("dynamic offset {} of binding {} reaches past the end of Buffer with '{}' label",
                                   dynamic_offsets[i], dynamic[i], binding.buffer->label())));
  }
  if (groups_.size() <= index) groups_.resize(index + 1);
  groups_[index] = group;
  encoder_->record(command::SetBindGroup{index, group, {dynamic_offsets.begin(), dynamic_offsets.end()}});
}

void RenderPass::set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  encoder_->check_thread();
  if (std::uint64_t(x) + width > size_.width || std::uint64_t(y) + height > size_.height)
    return void(fail(format("scissor ({}, {}, {}, {}) reaches outside the {}x{} attachment", x, y, width, height,
                                 size_.width, size_.height)));
  encoder_->record(command::SetScissor{x, y, width, height});
}

void RenderPass::draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
                      std::uint32_t first_instance) {
  encoder_->check_thread();
  if (!pipeline_) return void(fail("draw without a pipeline"));
  const auto& layouts = pipeline_->descriptor().layout->descriptor().bind_group_layouts;
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    if (i >= groups_.size() || !groups_[i])
      return void(fail(format("draw without a bind group at index {}", i)));
    const auto& given = groups_[i]->descriptor().layout;
    if (given != layouts[i] && given->descriptor().entries != layouts[i]->descriptor().entries)
      return void(fail(format("BindGroup with '{}' label does not match the layout of group {} of RenderPipeline "
                                   "with '{}' label",
                                   groups_[i]->label(), i, pipeline_->label())));
  }
  encoder_->record(command::Draw{vertex_count, instance_count, first_vertex, first_instance});
}

void RenderPass::end() {
  auto* encoder = std::exchange(encoder_, nullptr);
  if (!encoder) return;
  encoder->check_thread();
  encoder->in_pass_ = false;
  encoder->record(command::EndPass{});
}

// ----- staged writes ------------------------------------------------------------

QueueWriteBufferView::QueueWriteBufferView(Queue* queue, std::shared_ptr<Buffer> buffer, std::uint64_t offset,
                                           std::uint64_t size)
    : queue_(queue), buffer_(std::move(buffer)), offset_(offset), bytes_(size) {}

QueueWriteBufferView::QueueWriteBufferView(QueueWriteBufferView&& other) noexcept
    : queue_(std::exchange(other.queue_, nullptr)),
      buffer_(std::move(other.buffer_)),
      offset_(other.offset_),
      bytes_(std::move(other.bytes_)) {}

QueueWriteBufferView::~QueueWriteBufferView() { submit(); }

void QueueWriteBufferView::submit() {
  auto* queue = std::exchange(queue_, nullptr);
  if (queue) queue->write_buffer(buffer_, offset_, bytes_);
}

}  // namespace zeph::gpu
