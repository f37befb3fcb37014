#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "zeph/gpu/objects.hpp"
#include "zeph/scene/atlas.hpp"
#include "zeph_gpu_renderer/renderer/pipelines.hpp"

namespace zeph::scene {
struct RenderPlan;
}  // namespace zeph::scene

// The renderer's per-frame storage, kept across frames: the instance arena
// (every primitive record of a frame, in the scene's own layout), the two
// dynamic-offset uniform arenas (filter passes, surfaces) and the globals
// buffer. A frame is sized completely before it is encoded
// (`frame_storage_size`), the storage grows to fit (`ensure`), and the
// records are pushed while encoding into views that the queue applies
// before the frame's passes run. Log records use the targets
// `zeph_gpu_renderer::renderer::buffers` and `…::resources`.
namespace zeph_gpu_renderer::renderer::buffers {

inline constexpr std::string_view log_target = "zeph_gpu_renderer::renderer::buffers";
inline constexpr std::string_view resources_log_target = "zeph_gpu_renderer::renderer::resources";

// Storage: the shaders read instance records from a storage buffer. Data
// texture: they read them from an `Rgba32Uint` texture through a `DataRange`.
enum class InstanceMode : std::uint8_t { Storage, DataTexture };

// Record sizes of the seven instanced kinds, in bytes.
inline constexpr std::uint64_t QUAD_BYTES = 248;
inline constexpr std::uint64_t SHADOW_BYTES = 184;
inline constexpr std::uint64_t MONOCHROME_SPRITE_BYTES = 128;  // and subpixel sprites
inline constexpr std::uint64_t POLYCHROME_SPRITE_BYTES = 112;
inline constexpr std::uint64_t PATH_VERTEX_BYTES = 104;
inline constexpr std::uint64_t UNDERLINE_BYTES = 80;
inline constexpr std::uint64_t PATH_SPRITE_BYTES = 16;

// Where a batch of records of `record_size` bytes starts when `offset`
// bytes are taken: a multiple of 16 in data-texture mode (texel aligned), of
// the record size in storage mode (so the first instance is offset / size).
// The one rule of both the frame sizing and `InstanceArena::push`.
std::uint64_t aligned_offset(InstanceMode mode, std::uint64_t record_size, std::uint64_t offset);

struct FrameStorage {
  std::uint64_t bytes = 0;
  std::uint64_t batches = 0;
  friend bool operator==(const FrameStorage&, const FrameStorage&) = default;
};

// The instance bytes and batches a finished scene's plan needs, walked in
// plan order with `aligned_offset` so that every push of the frame fits.
// Empty batches count nothing; sums saturate instead of overflowing.
FrameStorage frame_storage_size(const zeph::scene::RenderPlan& plan, InstanceMode mode);

// ----- instance arena ----------------------------------------------------------------

// Where one pushed batch is: storage mode draws instances from
// `first_instance`; data-texture mode from 0, with the `DataRange` at
// `range_offset` (the dynamic offset of binding 4).
struct InstanceRange {
  std::uint32_t first_instance = 0;
  std::uint32_t instance_count = 0;
  std::uint32_t range_offset = 0;
  InstanceMode mode = InstanceMode::Storage;
  friend bool operator==(const InstanceRange&, const InstanceRange&) = default;
};

class InstanceArena {
 public:
  // Creates the storage at its initial size. UI thread.
  InstanceArena(std::shared_ptr<zeph::gpu::Device> device, const pipelines::BindGroupLayouts& layouts,
                InstanceMode mode);
  ~InstanceArena();
  InstanceArena(const InstanceArena&) = delete;
  InstanceArena& operator=(const InstanceArena&) = delete;

  InstanceMode mode() const { return mode_; }
  // Grows the storage (powers of two) to hold a frame of `bytes` in
  // `batches`; false, with the reason logged, when the device cannot.
  bool ensure(std::uint64_t bytes, std::uint64_t batches);
  // Maps the frame's views; false when the storage is too small or mapping fails.
  bool begin_frame(std::uint64_t bytes, std::uint64_t batches);
  // One contiguous copy per batch; nothing when the frame has no room left.
  std::optional<InstanceRange> push(std::span<const zeph::scene::Quad> records);
  std::optional<InstanceRange> push(std::span<const zeph::scene::Shadow> records);
  std::optional<InstanceRange> push(std::span<const zeph::scene::MonochromeSprite> records);
  std::optional<InstanceRange> push(std::span<const zeph::scene::SubpixelSprite> records);
  std::optional<InstanceRange> push(std::span<const zeph::scene::PolychromeSprite> records);
  std::optional<InstanceRange> push(std::span<const pipelines::PathRasterizationVertex> records);
  std::optional<InstanceRange> push(std::span<const zeph::scene::Underline> records);
  std::optional<InstanceRange> push(std::span<const pipelines::PathSprite> records);
  // Hands the views to the queue; in data-texture mode records the copy of
  // the used bytes into the data texture as a pre-pass upload, so it runs
  // before the frame's passes even though it is recorded after them.
  void end_frame(zeph::gpu::CommandEncoder& encoder);

  // Group 1 of instance-only pipelines (rebuilt whenever the storage is replaced).
  const std::shared_ptr<zeph::gpu::BindGroup>& instance_bind_group() const { return instance_bind_group_; }
  // The instances as the textured bind groups bind them.
  pipelines::InstanceBinding instance_binding() const;
  // Group 1 of a pipeline layout, cached by its kind: the instance group,
  // or for the textured layout (path sprites) the instances with `texture`
  // and `sampler`; rebuilt when the texture view changes.
  std::shared_ptr<zeph::gpu::BindGroup> layout_bind_group(pipelines::LayoutKind kind,
                                                          const std::shared_ptr<zeph::gpu::TextureView>& texture = {},
                                                          const std::shared_ptr<zeph::gpu::Sampler>& sampler = {});
  // Group 1 of a sprite batch, cached by (layout kind, atlas texture) and
  // reused only while the atlas texture's view is the same.
  std::shared_ptr<zeph::gpu::BindGroup> sprite_bind_group(pipelines::LayoutKind kind,
                                                          zeph::scene::AtlasTextureId texture_id,
                                                          const std::shared_ptr<zeph::gpu::TextureView>& view,
                                                          const std::shared_ptr<zeph::gpu::Sampler>& sampler);
  // Both caches emptied (a resize, an error escalation, a replaced storage).
  void clear_bind_group_caches();
  std::size_t cached_bind_groups() const { return layout_groups_.size() + sprite_groups_.size(); }

  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t max_capacity() const { return max_capacity_; }
  std::uint64_t range_capacity() const { return range_capacity_; }
  std::uint64_t max_range_slots() const { return max_range_slots_; }
  std::uint64_t range_stride() const { return range_stride_; }
  std::uint64_t used_bytes() const { return frame_.used; }
  // Storage mode: "instance_buffer". Data-texture mode: "instance_staging",
  // "instance_data_texture" and "downlevel_range_uniforms".
  const std::shared_ptr<zeph::gpu::Buffer>& instance_buffer() const { return instance_buffer_; }
  const std::shared_ptr<zeph::gpu::Texture>& data_texture() const { return data_texture_; }
  const std::shared_ptr<zeph::gpu::Buffer>& range_buffer() const { return range_buffer_; }

 private:
  struct Frame {
    std::optional<zeph::gpu::QueueWriteBufferView> instances;
    std::optional<zeph::gpu::QueueWriteBufferView> ranges;
    std::uint64_t limit = 0;
    std::uint64_t used = 0;
    std::uint64_t used_slots = 0;
    std::uint64_t mapped_slots = 0;
  };

  std::optional<InstanceRange> push_records(const void* records, std::size_t count, std::uint64_t record_size);
  void reset_frame();
  void create_storage();
  void create_ranges();
  void rebuild_instance_bind_group();

  std::shared_ptr<zeph::gpu::Device> device_;
  pipelines::BindGroupLayouts layouts_;
  InstanceMode mode_;
  std::uint64_t capacity_ = 0;
  std::uint64_t max_capacity_ = 0;
  std::uint64_t range_stride_ = 0;
  std::uint64_t range_capacity_ = 0;
  std::uint64_t max_range_slots_ = 0;
  std::shared_ptr<zeph::gpu::Buffer> instance_buffer_;
  std::shared_ptr<zeph::gpu::Texture> data_texture_;
  std::shared_ptr<zeph::gpu::TextureView> data_texture_view_;
  std::shared_ptr<zeph::gpu::Buffer> range_buffer_;
  std::shared_ptr<zeph::gpu::BindGroup> instance_bind_group_;
  struct CachedGroup {
    std::shared_ptr<zeph::gpu::TextureView> view;
    std::shared_ptr<zeph::gpu::BindGroup> group;
  };
  std::map<pipelines::LayoutKind, CachedGroup> layout_groups_;
  std::map<std::tuple<pipelines::LayoutKind, std::uint32_t, zeph::scene::AtlasTextureKind>, CachedGroup> sprite_groups_;
  Frame frame_;
};

// ----- uniform arenas ------------------------------------------------------------------

// The byte limit of both uniform arenas: the device's largest buffer, within 32 bits.
std::uint64_t uniform_byte_limit(const zeph::gpu::Limits& limits);

// One record per slot at a dynamic offset into one buffer. "filter_uniforms"
// holds `BlurUniforms` (16 slots at first), "surface_uniforms"
// `SurfaceUniforms` (8 slots).
class UniformArena {
 public:
  UniformArena(std::shared_ptr<zeph::gpu::Device> device, std::string name, std::uint64_t record_size,
               std::uint64_t initial_capacity);
  static UniformArena filter_uniforms(std::shared_ptr<zeph::gpu::Device> device);
  static UniformArena surface_uniforms(std::shared_ptr<zeph::gpu::Device> device);
  UniformArena(UniformArena&&) noexcept;
  UniformArena& operator=(UniformArena&&) = delete;
  ~UniformArena();

  // Grows to the next power of two ≥ `slots`; false when the buffer would
  // pass `limit` (or 32 bits).
  bool ensure(std::uint64_t slots, std::uint64_t limit);
  // Maps `slots` zeroed slots for this frame; false when not ensured or the mapping fails.
  bool begin(std::uint64_t slots);
  // The record's dynamic offset. Pushing past the slots begun stops the program.
  std::uint32_t push(std::span<const std::byte> record);
  template <typename Record>
  std::uint32_t push(const Record& record) {
    return push(std::as_bytes(std::span(&record, 1)));
  }
  // Hands the frame's view to the queue.
  void end();

  const std::string& name() const { return name_; }
  // The device's largest buffer, within 32 bits.
  std::uint64_t byte_limit() const;
  std::uint64_t record_size() const { return record_size_; }
  std::uint64_t stride() const { return stride_; }
  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t used() const { return used_; }
  // Increases whenever the buffer is replaced, so bind groups on it are rebuilt.
  std::uint64_t generation() const { return generation_; }
  const std::shared_ptr<zeph::gpu::Buffer>& buffer() const { return buffer_; }

 private:
  void create_buffer();

  std::shared_ptr<zeph::gpu::Device> device_;
  std::string name_;
  std::uint64_t record_size_;
  std::uint64_t stride_;
  std::uint64_t capacity_;
  std::uint64_t generation_ = 0;
  std::uint64_t used_ = 0;
  std::uint64_t mapped_slots_ = 0;
  std::shared_ptr<zeph::gpu::Buffer> buffer_;
  std::optional<zeph::gpu::QueueWriteBufferView> view_;
};

// Ensures and begins both arenas for one frame; false, with the reason
// logged, when either cannot.
bool prepare_frame_uniforms(UniformArena& filter, UniformArena& surface, std::uint64_t filter_slots,
                            std::uint64_t surface_slots);

// ----- globals ------------------------------------------------------------------------------

// What the global uniform records are made of.
struct GlobalValues {
  float viewport_size[2] = {0.0f, 0.0f};
  bool premultiplied_alpha = false;
  pipelines::FontRasterizationUniforms font;
  friend bool operator==(const GlobalValues&, const GlobalValues&) = default;
};

// "globals_buffer": `GlobalUniforms` at 0, the path `GlobalUniforms` at
// `path_offset()` and `FontRasterizationUniforms` at `font_offset()`, each
// at the device's uniform offset alignment. "globals_bind_group" binds 0 and
// the font record, "path_globals_bind_group" the path record and the font
// record.
class GlobalsBuffer {
 public:
  GlobalsBuffer(std::shared_ptr<zeph::gpu::Device> device, const pipelines::BindGroupLayouts& layouts);

  // Writes the three records when a value differs from the last written
  // ones (or nothing was written yet); whether it wrote.
  bool write_globals(const GlobalValues& values);

  std::uint64_t path_offset() const { return path_offset_; }
  std::uint64_t font_offset() const { return font_offset_; }
  std::uint64_t writes() const { return writes_; }
  const std::shared_ptr<zeph::gpu::Buffer>& buffer() const { return buffer_; }
  const std::shared_ptr<zeph::gpu::BindGroup>& globals_bind_group() const { return globals_bind_group_; }
  const std::shared_ptr<zeph::gpu::BindGroup>& path_globals_bind_group() const { return path_globals_bind_group_; }

 private:
  std::shared_ptr<zeph::gpu::Device> device_;
  std::uint64_t path_offset_ = 0;
  std::uint64_t font_offset_ = 0;
  std::shared_ptr<zeph::gpu::Buffer> buffer_;
  std::shared_ptr<zeph::gpu::BindGroup> globals_bind_group_;
  std::shared_ptr<zeph::gpu::BindGroup> path_globals_bind_group_;
  std::optional<GlobalValues> written_;
  std::uint64_t writes_ = 0;
};

}  // namespace zeph_gpu_renderer::renderer::buffers
