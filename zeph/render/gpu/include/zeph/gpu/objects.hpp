#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "zeph/gpu/types.hpp"

// The GPU objects. Resources are counted values (std::shared_ptr); their
// labels name them in error texts. A resource that failed validation is
// still returned, marked invalid, and using it is an error of its own, as in
// the usual GPU object model. Backends derive from these classes to attach
// their native objects.
namespace zeph::gpu {

class Device;

// Creation counters of the whole process, for tests that check that an
// object was built once (a second window reusing the device, a bind-group
// cache).
struct CreationCounts {
  std::uint64_t devices = 0;
  std::uint64_t textures = 0;
  std::uint64_t buffers = 0;
  std::uint64_t bind_groups = 0;
  std::uint64_t render_pipelines = 0;
  std::uint64_t shader_modules = 0;
};
CreationCounts creation_counts();

class Resource {
 public:
  virtual ~Resource();
  Resource(const Resource&) = delete;
  Resource& operator=(const Resource&) = delete;
  std::uint64_t id() const { return id_; }
  const std::string& label() const { return label_; }
  bool is_valid() const { return valid_; }

 protected:
  Resource(std::string label, bool valid);

 private:
  std::uint64_t id_;
  std::string label_;
  bool valid_;
};

class Texture : public Resource {
 public:
  Texture(const TextureDescriptor& descriptor, bool valid);
  const TextureDescriptor& descriptor() const { return descriptor_; }
  TextureFormat format() const { return descriptor_.format; }
  std::uint32_t width() const { return descriptor_.size.width; }
  std::uint32_t height() const { return descriptor_.size.height; }
  std::uint32_t sample_count() const { return descriptor_.sample_count; }
  TextureUsage usage() const { return descriptor_.usage; }

 private:
  TextureDescriptor descriptor_;
};

// The whole texture (one mip level, one layer): the only view the renderer uses.
class TextureView : public Resource {
 public:
  TextureView(std::shared_ptr<Texture> texture, std::string label);
  const std::shared_ptr<Texture>& texture() const { return texture_; }

 private:
  std::shared_ptr<Texture> texture_;
};
std::shared_ptr<TextureView> create_view(const std::shared_ptr<Texture>& texture, std::string label = {});

class Buffer : public Resource {
 public:
  Buffer(const BufferDescriptor& descriptor, bool valid);
  const BufferDescriptor& descriptor() const { return descriptor_; }
  std::uint64_t size() const { return descriptor_.size; }
  BufferUsage usage() const { return descriptor_.usage; }
  // The mapping of a buffer created with mapped_at_creation; empty after unmap().
  std::span<std::byte> mapped_range();
  bool is_mapped() const;
  // Ends the mapping; the contents reach the GPU before the buffer is first used.
  void unmap();
  // The mapped contents, once unmapped and not yet taken by the backend.
  std::optional<std::vector<std::byte>> take_initial_contents();

 private:
  BufferDescriptor descriptor_;
  mutable std::mutex mutex_;
  std::vector<std::byte> mapped_;
  bool mapped_now_ = false;
  bool initial_pending_ = false;
};

class Sampler : public Resource {
 public:
  Sampler(const SamplerDescriptor& descriptor, bool valid);
  const SamplerDescriptor& descriptor() const { return descriptor_; }

 private:
  SamplerDescriptor descriptor_;
};

class BindGroupLayout : public Resource {
 public:
  BindGroupLayout(const BindGroupLayoutDescriptor& descriptor, bool valid);
  const BindGroupLayoutDescriptor& descriptor() const { return descriptor_; }
  const BindGroupLayoutEntry* entry(std::uint32_t binding) const;
  // Buffers with dynamic offsets, in binding order: the order of the offsets
  // given to set_bind_group.
  std::vector<std::uint32_t> dynamic_bindings() const;

 private:
  BindGroupLayoutDescriptor descriptor_;
};

struct PipelineLayoutDescriptor {
  std::string label;
  std::vector<std::shared_ptr<BindGroupLayout>> bind_group_layouts;
};

class PipelineLayout : public Resource {
 public:
  PipelineLayout(PipelineLayoutDescriptor descriptor, bool valid);
  const PipelineLayoutDescriptor& descriptor() const { return descriptor_; }

 private:
  PipelineLayoutDescriptor descriptor_;
};

struct BufferBinding {
  std::shared_ptr<Buffer> buffer;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // 0: to the end of the buffer
};
using BindingResource = std::variant<BufferBinding, std::shared_ptr<TextureView>, std::shared_ptr<Sampler>>;

struct BindGroupEntry {
  std::uint32_t binding = 0;
  BindingResource resource;
};

struct BindGroupDescriptor {
  std::string label;
  std::shared_ptr<BindGroupLayout> layout;
  std::vector<BindGroupEntry> entries;
};

class BindGroup : public Resource {
 public:
  BindGroup(BindGroupDescriptor descriptor, bool valid);
  const BindGroupDescriptor& descriptor() const { return descriptor_; }
  const BindGroupEntry* entry(std::uint32_t binding) const;

 private:
  BindGroupDescriptor descriptor_;
};

class ShaderModule : public Resource {
 public:
  ShaderModule(ShaderModuleDescriptor descriptor, bool valid);
  const ShaderModuleDescriptor& descriptor() const { return descriptor_; }
  const EntryPoint* entry_point(std::string_view name) const;

 private:
  ShaderModuleDescriptor descriptor_;
};

struct ProgrammableStage {
  std::shared_ptr<ShaderModule> module;
  std::string entry_point;
};

struct RenderPipelineDescriptor {
  std::string label;
  std::shared_ptr<PipelineLayout> layout;
  ProgrammableStage vertex;
  ProgrammableStage fragment;
  std::vector<ColorTargetState> targets;  // exactly one for the renderer
  PrimitiveTopology topology = PrimitiveTopology::TriangleStrip;
  std::uint32_t sample_count = 1;
};

class RenderPipeline : public Resource {
 public:
  RenderPipeline(RenderPipelineDescriptor descriptor, bool valid);
  const RenderPipelineDescriptor& descriptor() const { return descriptor_; }

 private:
  RenderPipelineDescriptor descriptor_;
};

// ----- commands -----------------------------------------------------------------

struct RenderPassColorAttachment {
  std::shared_ptr<TextureView> view;
  std::shared_ptr<TextureView> resolve_target;  // optional
  std::optional<Color> clear;                   // clear to this colour, else load what is there
};

struct RenderPassDescriptor {
  std::string label;
  RenderPassColorAttachment color_attachment;
};

struct BufferTextureCopy {
  std::shared_ptr<Buffer> buffer;
  std::uint64_t offset = 0;
  std::uint32_t bytes_per_row = 0;
  std::shared_ptr<Texture> texture;
  std::uint32_t x = 0, y = 0;  // origin in the texture, top row first
  Extent size;
};

namespace command {
struct BeginPass { RenderPassDescriptor descriptor; };
struct SetPipeline { std::shared_ptr<RenderPipeline> pipeline; };
struct SetBindGroup { std::uint32_t index; std::shared_ptr<BindGroup> group; std::vector<std::uint32_t> dynamic_offsets; };
struct SetScissor { std::uint32_t x, y, width, height; };
struct Draw { std::uint32_t vertex_count, instance_count, first_vertex, first_instance; };
struct EndPass {};
struct CopyBufferToTexture { BufferTextureCopy copy; };
}  // namespace command
using Command = std::variant<command::BeginPass, command::SetPipeline, command::SetBindGroup, command::SetScissor,
                             command::Draw, command::EndPass, command::CopyBufferToTexture>;

// What an encoder recorded: uploads that run before any pass of the
// submission, then the commands in order. A backend replays it at submit.
struct CommandBuffer {
  std::string label;
  bool valid = true;
  std::vector<Command> pre_pass_uploads;
  std::vector<Command> commands;
};

class CommandEncoder;

// Records the commands of one pass into its encoder; validated as they come.
class RenderPass {
 public:
  RenderPass(RenderPass&& other) noexcept;
  RenderPass& operator=(RenderPass&&) = delete;
  ~RenderPass();
  void set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline);
  void set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group,
                      std::span<const std::uint32_t> dynamic_offsets = {});
  // In pixels of the attachment, top row first.
  void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
  void draw(std::uint32_t vertex_count, std::uint32_t instance_count = 1, std::uint32_t first_vertex = 0,
            std::uint32_t first_instance = 0);
  void end();

 private:
  friend class CommandEncoder;
  RenderPass(CommandEncoder* encoder, std::string label, TextureFormat format, std::uint32_t sample_count,
             Extent size);
  bool fail(const std::string& message);
  CommandEncoder* encoder_;
  std::string label_;
  TextureFormat format_;
  std::uint32_t sample_count_;
  Extent size_;
  std::shared_ptr<RenderPipeline> pipeline_;
  std::vector<std::shared_ptr<BindGroup>> groups_;
};

// Records commands on the device thread; finish() hands them over for a submit.
class CommandEncoder {
 public:
  CommandEncoder(std::shared_ptr<Device> device, std::string label);
  CommandEncoder(const CommandEncoder&) = delete;
  CommandEncoder& operator=(const CommandEncoder&) = delete;
  RenderPass begin_render_pass(const RenderPassDescriptor& descriptor);
  void copy_buffer_to_texture(const BufferTextureCopy& copy);
  // The same copy, run before every pass of the submission: staging that a
  // frame's passes read even when it is recorded after them.
  void copy_buffer_to_texture_before_passes(const BufferTextureCopy& copy);
  CommandBuffer finish();

 private:
  friend class RenderPass;
  void check_thread() const;
  void record(Command command);
  void invalidate(const std::string& message);
  std::optional<std::string> validate_copy(const BufferTextureCopy& copy) const;
  std::shared_ptr<Device> device_;
  CommandBuffer buffer_;
  bool in_pass_ = false;
};

// A staged write: fill data(), and the bytes reach the buffer before the next
// submission when the view is dropped (or submitted).
class Queue;
class QueueWriteBufferView {
 public:
  QueueWriteBufferView(Queue* queue, std::shared_ptr<Buffer> buffer, std::uint64_t offset, std::uint64_t size);
  QueueWriteBufferView(QueueWriteBufferView&& other) noexcept;
  QueueWriteBufferView& operator=(QueueWriteBufferView&&) = delete;
  ~QueueWriteBufferView();
  std::span<std::byte> data() { return bytes_; }
  void submit();

 private:
  Queue* queue_;
  std::shared_ptr<Buffer> buffer_;
  std::uint64_t offset_;
  std::vector<std::byte> bytes_;
};

struct TextureWrite {
  std::shared_ptr<Texture> texture;
  std::uint32_t x = 0, y = 0;
  Extent size;
  std::uint32_t bytes_per_row = 0;  // 0: tightly packed
};

class Queue {
 public:
  virtual ~Queue();
  virtual void write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                            std::span<const std::byte> data) = 0;
  virtual void write_texture(const TextureWrite& destination, std::span<const std::byte> data) = 0;
  // Nothing when the range does not fit the buffer (reported as an error).
  virtual std::optional<QueueWriteBufferView> write_buffer_with(const std::shared_ptr<Buffer>& buffer,
                                                                std::uint64_t offset, std::uint64_t size) = 0;
  virtual void submit(std::vector<CommandBuffer> buffers) = 0;
};

struct DeviceDescriptor {
  std::string label;
  Feature required_features = Feature::None;
  Limits required_limits;
};

using UncapturedErrorHandler = std::function<void(const Error&)>;
using DeviceLostHandler = std::function<void(DeviceLostReason, const std::string&)>;

// A device: its objects, its queue, error scopes and the loss notice. The
// queue and encoders belong to the thread that created the device; objects
// may be created on any thread.
class Device : public std::enable_shared_from_this<Device> {
 public:
  virtual ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& label() const { return label_; }
  Feature features() const { return features_; }
  const Limits& limits() const { return limits_; }
  std::thread::id device_thread() const { return thread_; }

  virtual Queue& queue() = 0;
  virtual std::shared_ptr<Texture> create_texture(const TextureDescriptor& descriptor) = 0;
  virtual std::shared_ptr<Buffer> create_buffer(const BufferDescriptor& descriptor) = 0;
  virtual std::shared_ptr<Sampler> create_sampler(const SamplerDescriptor& descriptor) = 0;
  virtual std::shared_ptr<BindGroupLayout> create_bind_group_layout(const BindGroupLayoutDescriptor& descriptor) = 0;
  virtual std::shared_ptr<PipelineLayout> create_pipeline_layout(const PipelineLayoutDescriptor& descriptor) = 0;
  virtual std::shared_ptr<BindGroup> create_bind_group(const BindGroupDescriptor& descriptor) = 0;
  virtual std::shared_ptr<ShaderModule> create_shader_module(const ShaderModuleDescriptor& descriptor) = 0;
  virtual std::shared_ptr<RenderPipeline> create_render_pipeline(const RenderPipelineDescriptor& descriptor) = 0;
  CommandEncoder create_command_encoder(std::string label = {});

  // Waits for the queue and reads a single-sampled texture back, rows top
  // first, tightly packed in the texture's own format; for tests and captures.
  virtual std::vector<std::byte> read_texture(const std::shared_ptr<Texture>& texture) = 0;

  // Error scopes: the innermost scope of the error's kind takes the first
  // error raised inside it; errors no scope takes go to the uncaptured
  // handler (by default, logged).
  void push_error_scope(ErrorFilter filter);
  std::optional<Error> pop_error_scope();
  void on_uncaptured_error(UncapturedErrorHandler handler);
  void report_error(Error error);

  // The loss notice fires once, on the first loss.
  void on_device_lost(DeviceLostHandler handler);
  bool is_lost() const { return lost_.load(); }
  // Test hook: the device behaves as lost from now on; later use is harmless.
  virtual void simulate_device_loss() = 0;

  // Validation shared by every backend; the message of the first problem.
  std::optional<std::string> validate_texture(const TextureDescriptor& descriptor) const;
  std::optional<std::string> validate_buffer(const BufferDescriptor& descriptor) const;
  std::optional<std::string> validate_bind_group(const BindGroupDescriptor& descriptor) const;
  std::optional<std::string> validate_pipeline_layout(const PipelineLayoutDescriptor& descriptor) const;
  std::optional<std::string> validate_render_pipeline(const RenderPipelineDescriptor& descriptor) const;
  virtual TextureFormatFeatures format_features(TextureFormat format) const = 0;

 protected:
  Device(std::string label, Feature features, Limits limits);
  // Marks the device lost and sends the notice (once).
  void mark_lost(DeviceLostReason reason, const std::string& message);

 private:
  std::string label_;
  Feature features_;
  Limits limits_;
  std::thread::id thread_;
  std::atomic<bool> lost_{false};
  std::mutex mutex_;
  struct Scope {
    ErrorFilter filter;
    std::optional<Error> error;
  };
  std::vector<Scope> scopes_;
  UncapturedErrorHandler uncaptured_;
  DeviceLostHandler lost_handler_;
  bool lost_notified_ = false;
};

}  // namespace zeph::gpu
