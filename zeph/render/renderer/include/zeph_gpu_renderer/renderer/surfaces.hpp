#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "zeph/gpu/objects.hpp"
#include "zeph/scene/records.hpp"
#include "zeph_gpu_renderer/renderer/pipelines.hpp"

namespace zeph_gpu_renderer::renderer::buffers {
class UniformArena;
}

// The renderer's intermediate targets (the multisampled path target and
// sampled render textures) and the surfaces of a scene: externally made
// textures, each drawn through a "surface" bind group that is cached per
// texture and pruned every frame. Log records use the target
// `zeph_gpu_renderer::renderer::surfaces::platform`.
namespace zeph_gpu_renderer::renderer::surfaces {

inline constexpr std::string_view log_target = "zeph_gpu_renderer::renderer::surfaces::platform";

struct RenderTexture {
  std::shared_ptr<zeph::gpu::Texture> texture;
  std::shared_ptr<zeph::gpu::TextureView> view;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  zeph::gpu::TextureFormat format = zeph::gpu::TextureFormat::Rgba8Unorm;
  std::uint32_t sample_count = 1;
  zeph::gpu::TextureUsage usage = zeph::gpu::TextureUsage::None;
};

// "path_msaa": a render attachment of `sample_count` samples; nothing when
// the count is 1 or less. Sides of 0 become 1.
std::optional<RenderTexture> create_path_msaa(zeph::gpu::Device& device, zeph::gpu::TextureFormat format,
                                              std::uint32_t width, std::uint32_t height, std::uint32_t sample_count);
// "sampled_render_texture": drawn into by one pass and read by a later one.
RenderTexture create_sampled_render_texture(zeph::gpu::Device& device, zeph::gpu::TextureFormat format,
                                            std::uint32_t width, std::uint32_t height);

// ----- surfaces ----------------------------------------------------------------------

// The only surface source the renderer imports: a texture of its own GPU
// interface, held with its id.
struct GpuSurfaceTexture {
  std::shared_ptr<zeph::gpu::Texture> texture;
  std::uint64_t texture_id = 0;
};

// A scene surface source for `texture`.
zeph::scene::SurfaceSource gpu_surface_source(std::shared_ptr<zeph::gpu::Texture> texture);
// The texture a source holds, or null when the source is something else.
// Sources are type-erased; the check is the run-time type of the object the
// source owns.
const GpuSurfaceTexture* gpu_surface_texture(const zeph::scene::SurfaceSource& source);

// Per source texture: its view and the "surface" bind group, with the
// uniform buffer that group was built on. Keyed by the texture's id.
class SurfaceTextureCache {
 public:
  struct Entry {
    std::shared_ptr<zeph::gpu::TextureView> view;
    std::shared_ptr<zeph::gpu::BindGroup> bind_group;
    std::uint64_t uniform_buffer_id = 0;
  };
  Entry* find(std::uint64_t texture_id);
  void insert(std::uint64_t texture_id, Entry entry);
  // Drops every entry whose texture none of `surfaces` shows.
  void prune(std::span<const zeph::scene::SurfacePrimitive> surfaces);
  std::size_t size() const { return entries_.size(); }
  bool contains(std::uint64_t texture_id) const { return entries_.contains(texture_id); }

 private:
  std::unordered_map<std::uint64_t, Entry> entries_;
};

// What a surface batch draws with: the renderer's device (null when its GPU
// resources are gone), layouts, the "surfaces" pipeline, the surface sampler
// and the "surface_uniforms" arena begun for the frame.
struct SurfaceDrawContext {
  std::shared_ptr<zeph::gpu::Device> device;
  const pipelines::BindGroupLayouts* layouts = nullptr;
  std::shared_ptr<zeph::gpu::RenderPipeline> pipeline;
  std::shared_ptr<zeph::gpu::Sampler> sampler;
  buffers::UniformArena* uniforms = nullptr;
};

// Draws a run of surfaces in order into the open pass (group 0, the
// globals, already set). False, with the reason logged, when a surface has
// no source the renderer can import; then nothing of the run is drawn.
bool draw_surfaces(const SurfaceDrawContext& context, SurfaceTextureCache& cache,
                   std::span<const zeph::scene::SurfacePrimitive> surfaces, zeph::gpu::RenderPass& pass);
// Once per frame, with all of the frame's surfaces.
void prune_surface_cache(SurfaceTextureCache& cache, std::span<const zeph::scene::SurfacePrimitive> surfaces);

}  // namespace zeph_gpu_renderer::renderer::surfaces
