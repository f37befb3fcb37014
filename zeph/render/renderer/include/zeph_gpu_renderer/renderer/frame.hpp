#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zeph/gpu/objects.hpp"
#include "zeph_gpu_renderer/renderer/buffers.hpp"
#include "zeph_gpu_renderer/renderer/pipelines.hpp"
#include "zeph_gpu_renderer/renderer/surfaces.hpp"

namespace zeph::scene {
class Scene;
struct RenderPlan;
}  // namespace zeph::scene

namespace zeph_gpu_renderer::context {
class LastErrorSlot;
}
namespace zeph_gpu_renderer::renderer::atlas {
class GpuAtlas;
}

namespace zeph_gpu_renderer {

// The renderer's size-dependent GPU objects that a frame makes on demand
// and keeps for the next: the six intermediate target slots, the layer
// targets of isolated filter groups (the pooled targets) and the bind-group
// caches (the cache table: the filter passes' source groups and the
// instance arena's layout and sprite groups). `reset` is the one release
// that a resize, the GPU error escalation and a device-loss recovery run;
// the next frame makes again what it needs. The frame storage arenas are
// not released here: they only grow and stay valid across all three.
class ResourceCaches {
 public:
  enum class Slot : std::uint8_t { Path, PathMsaa, Scene, BackdropSnapshot, BlurA, BlurB };
  static constexpr std::size_t slot_count = 6;

  // Drops every target and cached bind group; the cache table keeps its
  // capacity. Harmless on empty caches.
  void reset();

  std::optional<renderer::surfaces::RenderTexture>& slot(Slot slot) { return slots_[std::size_t(slot)]; }
  const std::optional<renderer::surfaces::RenderTexture>& slot(Slot slot) const { return slots_[std::size_t(slot)]; }
  std::vector<renderer::surfaces::RenderTexture>& layer_targets() { return layer_targets_; }
  const std::vector<renderer::surfaces::RenderTexture>& layer_targets() const { return layer_targets_; }
  renderer::pipelines::BlurBindGroups& blur_bind_groups() { return blur_bind_groups_; }
  const renderer::pipelines::BlurBindGroups& blur_bind_groups() const { return blur_bind_groups_; }
  // The instance arena whose bind-group caches belong to the cache table.
  void attach_instance_arena(renderer::buffers::InstanceArena* arena) { instances_ = arena; }

  // Changes whenever a target is made or released, so bind groups built on
  // the old set are not reused.
  std::uint64_t targets_identity() const { return identity_; }
  void targets_changed() { ++identity_; }
  // Targets and cached groups held now.
  std::size_t held_objects() const;

 private:
  std::array<std::optional<renderer::surfaces::RenderTexture>, slot_count> slots_;
  std::vector<renderer::surfaces::RenderTexture> layer_targets_;
  renderer::pipelines::BlurBindGroups blur_bind_groups_;
  renderer::buffers::InstanceArena* instances_ = nullptr;
  std::uint64_t identity_ = 1;
};

}  // namespace zeph_gpu_renderer

// Frame encoding: one finished scene into one command buffer for one
// surface texture. The plan is walked step by step; passes are split only
// where paths, backdrop filters and isolated filter groups read a texture.
// Log records use the targets `zeph_gpu_renderer::renderer::frame` and
// `…::drawing`.
namespace zeph_gpu_renderer::renderer::frame {

inline constexpr std::string_view log_target = "zeph_gpu_renderer::renderer::frame";
inline constexpr std::string_view drawing_log_target = "zeph_gpu_renderer::renderer::drawing";

// How the renderer's GPU objects are made for one surface.
struct ResourceSettings {
  zeph::gpu::TextureFormat format = zeph::gpu::TextureFormat::Bgra8Unorm;
  zeph::gpu::CompositeAlphaMode alpha_mode = zeph::gpu::CompositeAlphaMode::Opaque;
  std::uint32_t path_sample_count = 1;
  bool dual_source_blending = false;
  bool instance_storage_buffers = true;
  pipelines::FontRasterizationUniforms font;
};

// Everything a renderer draws with: pipelines, frame storage, samplers and
// the caches. Made with the renderer, dropped by a device-loss recovery.
struct GpuResources {
  GpuResources(std::shared_ptr<zeph::gpu::Device> device, const ResourceSettings& settings);
  GpuResources(const GpuResources&) = delete;
  GpuResources& operator=(const GpuResources&) = delete;

  // Pipelines again for another alpha mode (a transparency switch).
  void rebuild_pipelines(zeph::gpu::CompositeAlphaMode alpha_mode);

  std::shared_ptr<zeph::gpu::Device> device;
  ResourceSettings settings;
  pipelines::BindGroupLayouts layouts;
  pipelines::Pipelines pipelines;
  std::unique_ptr<buffers::InstanceArena> instances;
  buffers::UniformArena filter_uniforms;
  buffers::UniformArena surface_uniforms;
  buffers::GlobalsBuffer globals;
  std::shared_ptr<zeph::gpu::Sampler> atlas_sampler;
  std::shared_ptr<zeph::gpu::Sampler> path_sampler;
  std::shared_ptr<zeph::gpu::Sampler> blur_sampler;
  std::shared_ptr<zeph::gpu::Sampler> surface_sampler;
  ResourceCaches caches;
  surfaces::SurfaceTextureCache surface_cache;
  // The view of the last surface texture drawn into (a window hands out the same texture every frame).
  std::shared_ptr<zeph::gpu::TextureView> surface_view;
  // Per-frame scratch of path batches, cleared and reused.
  std::vector<pipelines::PathRasterizationVertex> path_vertices;
  std::vector<pipelines::PathSprite> path_sprites;
};

// What survives from frame to frame besides the caches.
struct FrameState {
  std::uint32_t consecutive_gpu_errors = 0;
  bool needs_redraw = false;
};

// The acquired texture and the configured surface it belongs to.
struct FrameTarget {
  std::shared_ptr<zeph::gpu::Texture> texture;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  bool premultiplied_alpha = false;
  bool uses_blue_green_red_subpixel_order = false;
};

// ----- the pass log (tests) ----------------------------------------------------

struct ScissorRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const ScissorRect&, const ScissorRect&) = default;
};

struct LoggedDraw {
  std::string pipeline;
  std::uint32_t vertex_count = 0;
  std::uint32_t first_instance = 0;
  std::uint32_t instance_count = 0;
};

struct LoggedPass {
  std::string label;
  // "surface", "scene", "blur_a", "blur_b", "backdrop_snapshot", "path",
  // "path_msaa" or "layer N".
  std::string target;
  bool clear = true;
  std::optional<ScissorRect> scissor;
  std::vector<LoggedDraw> draws;
  // Filter passes: the target they read and the record they pushed.
  std::string source;
  std::optional<pipelines::BlurUniforms> blur;
};

using PassLog = std::vector<LoggedPass>;

// ----- the frame -----------------------------------------------------------------

// Draws `plan` over `scene`'s lists into `target` and submits it; false
// when nothing was submitted (the caller releases the texture and asks for
// another frame). `log`, when given, records every pass.
bool draw_frame(GpuResources& resources, FrameState& state, atlas::GpuAtlas& atlas, context::LastErrorSlot& errors,
                const zeph::scene::Scene& scene, const zeph::scene::RenderPlan& plan, const FrameTarget& target,
                PassLog* log = nullptr);
// The scene's own plan.
bool draw_frame(GpuResources& resources, FrameState& state, atlas::GpuAtlas& atlas, context::LastErrorSlot& errors,
                const zeph::scene::Scene& scene, const FrameTarget& target, PassLog* log = nullptr);

// The blur chain's numbers for a radius: samples per direction and their step.
struct BlurSamples {
  std::uint32_t count = 1;
  float step = 1.0f;
};
BlurSamples blur_samples(float standard_deviation);

}  // namespace zeph_gpu_renderer::renderer::frame
