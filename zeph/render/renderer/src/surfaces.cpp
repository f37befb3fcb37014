#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "foundation/log.hpp"
#include "foundation/panic.hpp"
#include "zeph_gpu_renderer/renderer/buffers.hpp"
#include "zeph_gpu_renderer/renderer/surfaces.hpp"

// Surfaces: importing their sources, the per-texture bind-group cache and the draws.
namespace zeph_gpu_renderer::renderer::surfaces {

namespace {

// The deleter of every source made by gpu_surface_source. Its type marks the
// source as ours; the pointer it keeps tells an aliasing copy apart.
struct GpuSurfaceSourceDeleter {
  const GpuSurfaceTexture* owned = nullptr;
  void operator()(GpuSurfaceTexture* texture) const { delete texture; }
};

std::shared_ptr<zeph::gpu::BindGroup> surface_bind_group(const SurfaceDrawContext& context,
                                                         const std::shared_ptr<zeph::gpu::TextureView>& view) {
  // An RGBA source is its own chroma plane: binding 2 repeats the view.
  return context.device->create_bind_group(
      {"surface",
       context.layouts->surfaces,
       {{0, zeph::gpu::BufferBinding{context.uniforms->buffer(), 0, sizeof(pipelines::SurfaceUniforms)}},
        {1, view},
        {2, view},
        {3, context.sampler}}});
}

}  // namespace

zeph::scene::SurfaceSource gpu_surface_source(std::shared_ptr<zeph::gpu::Texture> texture) {
  const auto id = texture ? texture->id() : 0;
  auto* held = new GpuSurfaceTexture{std::move(texture), id};
  return zeph::scene::SurfaceSource(held, GpuSurfaceSourceDeleter{held});
}

const GpuSurfaceTexture* gpu_surface_texture(const zeph::scene::SurfaceSource& source) {
  const auto* deleter = std::get_deleter<GpuSurfaceSourceDeleter>(source);
  if (!deleter || deleter->owned != source.get() || !deleter->owned->texture) return nullptr;
  return deleter->owned;
}

// ----- cache ----------------------------------------------------------------------------

SurfaceTextureCache::Entry* SurfaceTextureCache::find(std::uint64_t texture_id) {
  auto found = entries_.find(texture_id);
  return found == entries_.end() ? nullptr : &found->second;
}

void SurfaceTextureCache::insert(std::uint64_t texture_id, Entry entry) {
  entries_.insert_or_assign(texture_id, std::move(entry));
}

void SurfaceTextureCache::prune(std::span<const zeph::scene::SurfacePrimitive> surfaces) {
  if (entries_.empty()) return;
  std::vector<std::uint64_t> shown;
  for (const auto& surface : surfaces)
    if (const auto* texture = gpu_surface_texture(surface.source)) shown.push_back(texture->texture_id);
  std::erase_if(entries_, [&](const auto& entry) { return std::ranges::find(shown, entry.first) == shown.end(); });
}

void prune_surface_cache(SurfaceTextureCache& cache, std::span<const zeph::scene::SurfacePrimitive> surfaces) {
  cache.prune(surfaces);
}

// ----- drawing -----------------------------------------------------------------------------

bool draw_surfaces(const SurfaceDrawContext& context, SurfaceTextureCache& cache,
                   std::span<const zeph::scene::SurfacePrimitive> surfaces, zeph::gpu::RenderPass& pass) {
  std::vector<std::pair<const zeph::scene::SurfacePrimitive*, const GpuSurfaceTexture*>> imported;
  imported.reserve(surfaces.size());
  for (const auto& surface : surfaces) {
    if (!surface.source) {
      foundation::log::error(log_target, "surface source cannot be imported by the renderer's texture path: the "
                                         "surface has no source");
      return false;
    }
    const auto* texture = gpu_surface_texture(surface.source);
    if (!texture) {
      foundation::log::error(log_target, "surface source is not a texture of the renderer's GPU interface");
      return false;
    }
    imported.emplace_back(&surface, texture);
  }
  if (!context.device || !context.layouts || !context.uniforms) foundation::fatal("GPU resources not available");

  for (const auto& [surface, texture] : imported) {
    auto* entry = cache.find(texture->texture_id);
    if (!entry) {
      auto view = zeph::gpu::create_view(texture->texture, "surface");
      auto group = surface_bind_group(context, view);
      cache.insert(texture->texture_id, {std::move(view), std::move(group), context.uniforms->buffer()->id()});
      entry = cache.find(texture->texture_id);
      if (!entry) {
        foundation::log::error(log_target, "surface texture cache insertion failed");
        return false;
      }
    }
    // The uniform arena replaced its buffer since the group was built.
    if (entry->uniform_buffer_id != context.uniforms->buffer()->id()) {
      entry->bind_group = surface_bind_group(context, entry->view);
      entry->uniform_buffer_id = context.uniforms->buffer()->id();
    }
    pipelines::SurfaceUniforms uniforms;
    uniforms.bounds = surface->bounds;
    uniforms.content_mask = surface->content_mask;
    uniforms.color_format = pipelines::SurfaceColorFormat::Rgba;
    uniforms.opacity = 1.0f;
    const std::array<std::uint32_t, 1> offsets{context.uniforms->push(uniforms)};
    pass.set_pipeline(context.pipeline);
    pass.set_bind_group(1, entry->bind_group, offsets);
    pass.draw(4, 1, 0, 0);
  }
  return true;
}

}  // namespace zeph_gpu_renderer::renderer::surfaces
