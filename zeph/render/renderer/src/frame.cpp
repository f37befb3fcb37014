#include "zeph_gpu_renderer/renderer/frame.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>
#include <variant>

#include "foundation/log.hpp"
#include "foundation/panic.hpp"
#include "zeph/gpu/format_text.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph_gpu_renderer/context.hpp"
#include "zeph_gpu_renderer/renderer/atlas.hpp"

namespace zeph_gpu_renderer::renderer::frame {

using namespace zeph::gpu;
namespace scene = zeph::scene;
using Slot = ResourceCaches::Slot;

namespace {

std::shared_ptr<Sampler> linear_sampler(Device& device, const char* label) {
  return device.create_sampler(
      {label, AddressMode::ClampToEdge, AddressMode::ClampToEdge, FilterMode::Linear, FilterMode::Linear});
}

// Where a pass draws: its view, with a name for the pass log.
struct TargetRef {
  std::shared_ptr<TextureView> view;
  const char* name = "surface";
  std::size_t layer = 0;
};

std::string target_name(const TargetRef& target) {
  if (std::string_view(target.name) == "layer") return format("layer {}", target.layer);
  return target.name;
}

enum class BatchResult { Drawn, NoRoom, MissingTarget, ImportFailed };

// The records of a plan step; a range outside its list is a broken plan.
template <typename Record>
std::span<const Record> records_of(const std::vector<Record>& list, const scene::IndexRange& range) {
  if (range.start > range.end || range.end > list.size())
    foundation::fatal(format("render plan range {}..{} is outside a list of {} records", range.start, range.end,
                             list.size()));
  return std::span(list).subspan(range.start, range.size());
}

template <typename Record>
const Record& record_at(const std::vector<Record>& list, std::size_t index) {
  if (index >= list.size())
    foundation::fatal(format("render plan index {} is outside a list of {} records", index, list.size()));
  return list[index];
}

scene::Bounds clipped(const scene::Bounds& bounds, const scene::Bounds& mask) {
  const float x0 = std::max(bounds.origin.x, mask.origin.x);
  const float y0 = std::max(bounds.origin.y, mask.origin.y);
  const float x1 = std::min(bounds.origin.x + bounds.size.width, mask.origin.x + mask.size.width);
  const float y1 = std::min(bounds.origin.y + bounds.size.height, mask.origin.y + mask.size.height);
  return {{x0, y0}, {std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)}};
}

scene::Bounds union_of(const scene::Bounds& a, const scene::Bounds& b) {
  const float x0 = std::min(a.origin.x, b.origin.x);
  const float y0 = std::min(a.origin.y, b.origin.y);
  const float x1 = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
  const float y1 = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
  return {{x0, y0}, {x1 - x0, y1 - y0}};
}

float largest(const scene::FilterList& filters) {
  float value = 0.0f;
  for (float f : filters) value = std::max(value, f);
  return value;
}

// What the blur chain composites, and how.
struct BlurJob {
  TargetRef source;
  TargetRef destination;
  scene::Bounds bounds;
  scene::Bounds content_mask;
  scene::Corners corner_radii;
  float corner_smoothing = 0.0f;
  float opacity = 1.0f;
  float radius = 0.0f;
  bool content_filter = false;
};

// One frame's encoding, from the first pass to the last.
class Encoder {
 public:
  Encoder(GpuResources& resources, atlas::GpuAtlas& atlas, const scene::Scene& scene, const scene::RenderPlan& plan,
          const FrameTarget& target, PassLog* log)
      : r_(resources),
        atlas_(atlas),
        scene_(scene),
        plan_(plan),
        log_(log),
        encoder_(resources.device->create_command_encoder("zeph_frame")),
        width_(float(target.width)),
        height_(float(target.height)),
        half_width_(std::max(1u, (target.width + 1) / 2)),
        half_height_(std::max(1u, (target.height + 1) / 2)) {
    if (!resources.surface_view || resources.surface_view->texture() != target.texture)
      resources.surface_view = create_view(target.texture);
    surface_ = {resources.surface_view, "surface"};
    if (plan.needs_scene_copy) scene_target_ = {r_.caches.slot(Slot::Scene)->view, "scene"};
  }

  // Steps 11 to 13; false when a batch failed (the reason logged unless an
  // import failure was logged already).
  bool encode() {
    current_ = plan_.needs_scene_copy ? scene_target_ : surface_;
    open("main_pass", current_, true);
    set_globals();
    for (const auto& step : plan_.steps) {
      auto result = std::visit([&](const auto& s) { return this->step(s); }, step);
      if (result == BatchResult::Drawn) continue;
      close();
      if (result == BatchResult::NoRoom) foundation::log::error(log_target, "frame storage exceeded its precomputed capacity");
      if (result == BatchResult::MissingTarget)
        foundation::log::error(log_target, "frame preparation did not create a required intermediate target");
      return false;
    }
    close();
    if (!groups_.empty()) foundation::fatal("render plan left an isolated filter group open");
    if (plan_.needs_scene_copy) {
      pipelines::BlurUniforms uniforms{};
      uniforms.opacity = 0.0f;
      uniforms.sample_step = 0.0f;
      uniforms.downsample_mode = pipelines::DownsampleMode::Copy;
      uniforms.source_size[0] = uniforms.target_size[0] = width_;
      uniforms.source_size[1] = uniforms.target_size[1] = height_;
      filter_pass("scene_blit", r_.pipelines.blur_downsample, scene_target_, surface_, true, std::nullopt, uniforms);
    }
    return true;
  }

  CommandEncoder& encoder() { return encoder_; }

 private:
  // ----- passes ---------------------------------------------------------------

  void open(std::string_view label, const TargetRef& target, bool clear,
            const std::shared_ptr<TextureView>& resolve = nullptr) {
    pass_.emplace(encoder_.begin_render_pass(
        {std::string(label), {target.view, resolve, clear ? std::optional(Color{0, 0, 0, 0}) : std::nullopt}}));
    if (log_) log_->push_back({std::string(label), target_name(target), clear, std::nullopt, {}, {}, std::nullopt});
  }

  void close() {
    if (!pass_) return;
    pass_->end();
    pass_.reset();
  }

  void set_globals() { pass_->set_bind_group(0, r_.globals.globals_bind_group()); }

  void draw(const std::shared_ptr<RenderPipeline>& pipeline, std::uint32_t vertex_count, std::uint32_t instance_count,
            std::uint32_t first_vertex, std::uint32_t first_instance) {
    pass_->draw(vertex_count, instance_count, first_vertex, first_instance);
    if (log_) log_->back().draws.push_back({pipeline->label(), vertex_count, first_instance, instance_count});
  }

  static std::uint32_t vertex_count_of(const RenderPipeline& pipeline) {
    switch (pipeline.descriptor().topology) {
      case PrimitiveTopology::TriangleStrip: return 4;
      case PrimitiveTopology::TriangleList: return 3;
    }
    foundation::fatal(format("pipeline {} uses a workload-defined vertex count", pipeline.label()));
  }

  // Group 1 of an instanced batch and its instance draw.
  void draw_instances(const std::shared_ptr<RenderPipeline>& pipeline, const std::shared_ptr<BindGroup>& group,
                      const buffers::InstanceRange& range) {
    pass_->set_pipeline(pipeline);
    if (range.mode == buffers::InstanceMode::DataTexture) {
      const std::uint32_t offsets[] = {range.range_offset};
      pass_->set_bind_group(1, group, offsets);
    } else {
      pass_->set_bind_group(1, group);
    }
    draw(pipeline, vertex_count_of(*pipeline), range.instance_count, 0, range.first_instance);
  }

  template <typename Record>
  BatchResult instances(const std::vector<Record>& all, const scene::IndexRange& range,
                        const std::shared_ptr<RenderPipeline>& pipeline) {
    auto run = records_of(all, range);
    if (run.empty()) return BatchResult::Drawn;
    auto pushed = r_.instances->push(run);
    if (!pushed) return BatchResult::NoRoom;
    draw_instances(pipeline, r_.instances->layout_bind_group(pipelines::LayoutKind::Instances), *pushed);
    return BatchResult::Drawn;
  }

  template <typename Record>
  BatchResult sprites(const std::vector<Record>& all, const scene::IndexRange& range, scene::AtlasTextureId texture_id,
                      pipelines::LayoutKind kind, const std::shared_ptr<RenderPipeline>& pipeline) {
    auto run = records_of(all, range);
    if (run.empty()) return BatchResult::Drawn;
    auto texture = atlas_.texture(texture_id);
    if (!texture) {
      foundation::log::warn(drawing_log_target,
                            format("skipping sprite batch: atlas texture AtlasTextureId {{ index: {}, kind: {} }} was "
                                   "released",
                                   texture_id.index, scene::to_string(texture_id.kind)));
      return BatchResult::Drawn;
    }
    auto pushed = r_.instances->push(run);
    if (!pushed) return BatchResult::NoRoom;
    draw_instances(pipeline, r_.instances->sprite_bind_group(kind, texture_id, texture->view, r_.atlas_sampler), *pushed);
    return BatchResult::Drawn;
  }

  // ----- plan steps -----------------------------------------------------------

  // Smoothed batches are drawn with their unsmoothed twins until the smooth
  // corner pipelines exist.
  BatchResult step(const scene::ShadowsStep& s) {
    return instances(scene_.shadows(), s.range, r_.pipelines.shadows);
  }
  BatchResult step(const scene::QuadsStep& s) { return instances(scene_.quads(), s.range, r_.pipelines.quads); }
  BatchResult step(const scene::UnderlinesStep& s) {
    return instances(scene_.underlines(), s.range, r_.pipelines.underlines);
  }
  BatchResult step(const scene::MonochromeSpritesStep& s) {
    return sprites(scene_.monochrome_sprites(), s.range, s.texture_id, pipelines::LayoutKind::MonochromeSprites,
                   r_.pipelines.monochrome_sprites);
  }
  BatchResult step(const scene::SubpixelSpritesStep& s) {
    if (!r_.pipelines.subpixel_sprites)
      return sprites(scene_.subpixel_sprites(), s.range, s.texture_id,
                     pipelines::LayoutKind::MonochromeSprites, r_.pipelines.monochrome_sprites);
    return sprites(scene_.subpixel_sprites(), s.range, s.texture_id, pipelines::LayoutKind::SubpixelSprites,
                   r_.pipelines.subpixel_sprites);
  }
  BatchResult step(const scene::PolychromeSpritesStep& s) {
    return sprites(scene_.polychrome_sprites(), s.range, s.texture_id,
                   pipelines::LayoutKind::TexturedInstances, r_.pipelines.polychrome_sprites);
  }

  BatchResult step(const scene::SurfacesStep& s) {
    if (s.range.size() == 0) return BatchResult::Drawn;
    surfaces::SurfaceDrawContext context{r_.device, &r_.layouts, r_.pipelines.surfaces, r_.surface_sampler,
                                         &r_.surface_uniforms};
    auto run = records_of(scene_.surfaces(), s.range);
    if (!surfaces::draw_surfaces(context, r_.surface_cache, run, *pass_)) return BatchResult::ImportFailed;
    if (log_)
      for (std::size_t i = 0; i < run.size(); ++i) log_->back().draws.push_back({"surfaces", 4, 0, 1});
    return BatchResult::Drawn;
  }

  BatchResult step(const scene::PathsStep& s) {
    if (s.vertex_count == 0 || s.range.size() == 0) return BatchResult::Drawn;
    const auto& path_target = r_.caches.slot(Slot::Path);
    if (!path_target) return BatchResult::MissingTarget;
    auto paths = records_of(scene_.paths(), s.range);

    // Rasterization into the (multisampled) path texture.
    auto& vertices = r_.path_vertices;
    vertices.clear();
    for (const auto& path : paths) {
      const auto bounds = clipped(path.bounds, path.content_mask.bounds);
      for (const auto& vertex : path.vertices)
        vertices.push_back({vertex.xy_position, vertex.st_position, path.color, bounds});
    }
    close();
    if (!vertices.empty()) {
      auto pushed = r_.instances->push(std::span<const pipelines::PathRasterizationVertex>(vertices));
      if (!pushed) return BatchResult::NoRoom;
      const auto& msaa = r_.caches.slot(Slot::PathMsaa);
      if (msaa)
        open("path_rasterization_pass", {msaa->view, "path_msaa"}, true, path_target->view);
      else
        open("path_rasterization_pass", {path_target->view, "path"}, true);
      pass_->set_pipeline(r_.pipelines.path_rasterization);
      pass_->set_bind_group(0, r_.globals.path_globals_bind_group());
      const auto group = r_.instances->layout_bind_group(pipelines::LayoutKind::Instances);
      if (pushed->mode == buffers::InstanceMode::DataTexture) {
        const std::uint32_t offsets[] = {pushed->range_offset};
        pass_->set_bind_group(1, group, offsets);
        draw(r_.pipelines.path_rasterization, pushed->instance_count, 1, 0, 0);
      } else {
        pass_->set_bind_group(1, group);
        draw(r_.pipelines.path_rasterization, pushed->instance_count, 1, pushed->first_instance, 0);
      }
      close();
    }

    // Compositing the rasterized coverage with one sprite per path, or one
    // over the whole batch when its paths may overlap.
    open("after_paths", current_, false);
    set_globals();
    auto& sprites = r_.path_sprites;
    sprites.clear();
    if (paths.front().order == paths.back().order) {
      for (const auto& path : paths) sprites.push_back({clipped(path.bounds, path.content_mask.bounds)});
    } else {
      auto all = clipped(paths.front().bounds, paths.front().content_mask.bounds);
      for (const auto& path : paths.subspan(1)) all = union_of(all, clipped(path.bounds, path.content_mask.bounds));
      sprites.push_back({all});
    }
    auto pushed = r_.instances->push(std::span<const pipelines::PathSprite>(sprites));
    if (!pushed) return BatchResult::NoRoom;
    draw_instances(r_.pipelines.paths,
                   r_.instances->layout_bind_group(pipelines::LayoutKind::TexturedInstances, path_target->view,
                                                   r_.path_sampler),
                   *pushed);
    return BatchResult::Drawn;
  }

  BatchResult step(const scene::BackdropFiltersStep& s) {
    if (s.range.size() == 0) return BatchResult::Drawn;
    close();
    for (const auto& filter : records_of(scene_.backdrop_filters(), s.range)) {
      BlurJob job;
      job.source = backdrop_source();
      job.destination = current_;
      job.bounds = filter.bounds;
      job.content_mask = filter.content_mask.bounds;
      job.corner_radii = filter.corner_radii;
      job.corner_smoothing = filter.corner_smoothing;
      job.opacity = filter.opacity;
      job.radius = largest(filter.filters);
      blur_chain(job);
    }
    open("after_backdrop_filter", current_, false);
    set_globals();
    return BatchResult::Drawn;
  }

  BatchResult step(const scene::BeginFilterGroupStep& s) {
    if (!s.isolated) return BatchResult::Drawn;
    close();
    auto& layers = r_.caches.layer_targets();
    if (s.depth >= layers.size()) return BatchResult::MissingTarget;
    const auto& boundary = record_at(scene_.filter_boundaries(), s.boundary_index);
    groups_.push_back({current_, boundary.filters.empty()});
    current_ = {layers[s.depth].view, "layer", s.depth};
    open("filter_group", current_, true);
    set_globals();
    return BatchResult::Drawn;
  }

  BatchResult step(const scene::EndFilterGroupStep& s) {
    if (!s.isolated) return BatchResult::Drawn;
    close();
    if (groups_.empty()) foundation::fatal("render plan ended an isolated filter without beginning one");
    const auto layer = current_;
    current_ = groups_.back().saved;
    groups_.pop_back();
    const auto& begin = record_at(scene_.filter_boundaries(), s.begin_index);
    BlurJob job;
    job.source = layer;
    job.destination = current_;
    job.bounds = begin.bounds;
    job.content_mask = begin.content_mask.bounds;
    job.corner_radii = begin.corner_radii;
    job.corner_smoothing = begin.corner_smoothing;
    job.opacity = begin.opacity;
    job.radius = largest(begin.filters);
    job.content_filter = true;
    blur_chain(job);
    open("after_content_filter", current_, false);
    set_globals();
    return BatchResult::Drawn;
  }

  // ----- filters -----------------------------------------------------------------

  // The backdrop a filter blurs: the current target, or, inside groups that
  // have no filters of their own, everything beneath them flattened bottom
  // to top into the snapshot.
  TargetRef backdrop_source() {
    if (groups_.empty() || !groups_.back().no_filters) return current_;
    const auto& snapshot = r_.caches.slot(Slot::BackdropSnapshot);
    if (!snapshot) foundation::fatal("backdrop snapshot was prepared");
    TargetRef snapshot_ref{snapshot->view, "backdrop_snapshot"};
    std::size_t bottom = groups_.size();
    while (bottom > 0 && groups_[bottom - 1].no_filters) --bottom;
    open("clear_backdrop_snapshot", snapshot_ref, true);
    close();
    auto composite = [&](const TargetRef& source) {
      pipelines::BlurUniforms uniforms{};
      uniforms.bounds = {{0, 0}, {width_, height_}};
      uniforms.content_mask = uniforms.bounds;
      uniforms.opacity = 1.0f;
      uniforms.sample_step = 0.0f;
      uniforms.composite_clip = pipelines::BlurCompositeClip::None;
      uniforms.source_size[0] = uniforms.target_size[0] = width_;
      uniforms.source_size[1] = uniforms.target_size[1] = height_;
      filter_pass("blur_composite", r_.pipelines.blur_composite, source, snapshot_ref, false, std::nullopt, uniforms);
    };
    for (std::size_t i = bottom; i < groups_.size(); ++i) composite(groups_[i].saved);
    composite(current_);
    return snapshot_ref;
  }

  void blur_chain(const BlurJob& job) {
    const float r = job.radius;
    if (!job.content_filter && r <= 0.0f) return;
    const float s = std::max(0.0f, 0.5f * r);
    const auto composite = [&](const TargetRef& source, float source_width, float source_height) {
      pipelines::BlurUniforms uniforms{};
      uniforms.bounds = job.bounds;
      if (job.content_filter) {
        const float grow = 3.0f * r;
        uniforms.bounds = {{job.bounds.origin.x - grow, job.bounds.origin.y - grow},
                           {job.bounds.size.width + 2 * grow, job.bounds.size.height + 2 * grow}};
      }
      uniforms.content_mask = job.content_mask;
      uniforms.corner_radii = job.corner_radii;
      uniforms.opacity = job.opacity;
      uniforms.sample_step = 0.0f;
      uniforms.corner_smoothing = job.corner_smoothing;
      uniforms.composite_clip =
          job.content_filter ? pipelines::BlurCompositeClip::None : pipelines::BlurCompositeClip::RoundedBounds;
      uniforms.source_size[0] = source_width;
      uniforms.source_size[1] = source_height;
      uniforms.target_size[0] = width_;
      uniforms.target_size[1] = height_;
      // Smoothed corners come with their own pipeline later; until then the
      // plain composite draws them.
      filter_pass("blur_composite", r_.pipelines.blur_composite, source, job.destination, false, std::nullopt, uniforms);
    };
    if (s == 0.0f) {
      composite(job.source, width_, height_);
      return;
    }

    // The work region in half-resolution pixels.
    const double x0 = std::floor((job.bounds.origin.x - 3.0 * r) / 2.0);
    const double x1 = std::ceil((job.bounds.origin.x + job.bounds.size.width + 3.0 * r) / 2.0);
    const double y0 = std::floor((job.bounds.origin.y - 3.0 * r) / 2.0);
    const double y1 = std::ceil((job.bounds.origin.y + job.bounds.size.height + 3.0 * r) / 2.0);
    const auto clamp_to = [](double v, std::uint32_t limit) {
      return std::uint32_t(std::clamp(v, 0.0, double(limit)));
    };
    const auto left = clamp_to(x0, half_width_), right = clamp_to(x1, half_width_);
    const auto top = clamp_to(y0, half_height_), bottom = clamp_to(y1, half_height_);
    if (right <= left || bottom <= top) return;
    const ScissorRect scissor{left, top, right - left, bottom - top};

    const auto& a = r_.caches.slot(Slot::BlurA);
    const auto& b = r_.caches.slot(Slot::BlurB);
    if (!a || !b) return;
    const TargetRef blur_a{a->view, "blur_a"}, blur_b{b->view, "blur_b"};
    const float hw = float(half_width_), hh = float(half_height_);
    const auto samples = blur_samples(s);

    pipelines::BlurUniforms down{};
    down.opacity = 0.0f;
    down.sample_step = 0.0f;
    down.downsample_mode = pipelines::DownsampleMode::HalfResolution;
    down.source_size[0] = width_, down.source_size[1] = height_;
    down.target_size[0] = hw, down.target_size[1] = hh;
    filter_pass("blur_downsample", r_.pipelines.blur_downsample, job.source, blur_a, true, scissor, down);

    pipelines::BlurUniforms pass{};
    pass.opacity = 0.0f;
    pass.standard_deviation = s;
    pass.sample_count = samples.count;
    pass.sample_step = samples.step;
    pass.source_size[0] = pass.target_size[0] = hw;
    pass.source_size[1] = pass.target_size[1] = hh;
    pass.direction[0] = 1.0f / hw;
    filter_pass("blur_horizontal", r_.pipelines.blur, blur_a, blur_b, true, scissor, pass);
    pass.direction[0] = 0.0f;
    pass.direction[1] = 1.0f / hh;
    filter_pass("blur_vertical", r_.pipelines.blur, blur_b, blur_a, true, scissor, pass);

    composite(blur_a, hw, hh);
  }

  void filter_pass(std::string_view label, const std::shared_ptr<RenderPipeline>& pipeline, const TargetRef& source,
                   const TargetRef& target, bool clear, std::optional<ScissorRect> scissor,
                   const pipelines::BlurUniforms& uniforms) {
    const auto offset = r_.filter_uniforms.push(uniforms);
    auto group = r_.caches.blur_bind_groups().get(*r_.device, r_.layouts,
                                                  {r_.filter_uniforms.buffer(), source.view, r_.blur_sampler},
                                                  r_.caches.targets_identity());
    open(label, target, clear);
    pass_->set_pipeline(pipeline);
    pass_->set_bind_group(0, r_.globals.globals_bind_group());
    const std::uint32_t offsets[] = {offset};
    pass_->set_bind_group(1, group, offsets);
    if (scissor) {
      pass_->set_scissor_rect(scissor->x, scissor->y, scissor->width, scissor->height);
      if (log_) log_->back().scissor = scissor;
    }
    if (log_) {
      log_->back().blur = uniforms;
      log_->back().source = target_name(source);
    }
    draw(pipeline, vertex_count_of(*pipeline), 1, 0, 0);
    close();
  }

  struct OpenGroup {
    TargetRef saved;
    bool no_filters = false;
  };

  GpuResources& r_;
  atlas::GpuAtlas& atlas_;
  const scene::Scene& scene_;
  const scene::RenderPlan& plan_;
  PassLog* log_;
  CommandEncoder encoder_;
  std::optional<RenderPass> pass_;
  TargetRef surface_;
  TargetRef scene_target_;
  TargetRef current_;
  std::vector<OpenGroup> groups_;
  float width_, height_;
  std::uint32_t half_width_, half_height_;
};

// The size-dependent targets a plan needs, made once and kept.
void prepare_targets(GpuResources& r, const scene::RenderPlan& plan, std::uint32_t width, std::uint32_t height) {
  auto& caches = r.caches;
  auto ensure = [&](Slot slot, std::uint32_t w, std::uint32_t h) {
    auto& held = caches.slot(slot);
    if (held && held->width == w && held->height == h) return;
    held = surfaces::create_sampled_render_texture(*r.device, r.settings.format, w, h);
    caches.targets_changed();
  };
  if (plan.needs_path_rasterization) {
    ensure(Slot::Path, width, height);
    auto& msaa = caches.slot(Slot::PathMsaa);
    if (r.settings.path_sample_count > 1 && (!msaa || msaa->width != width || msaa->height != height)) {
      msaa = surfaces::create_path_msaa(*r.device, r.settings.format, width, height, r.settings.path_sample_count);
      caches.targets_changed();
    }
  }
  if (!plan.needs_scene_copy) return;
  ensure(Slot::Scene, width, height);
  if (plan.needs_blur) {
    const auto hw = std::max(1u, (width + 1) / 2), hh = std::max(1u, (height + 1) / 2);
    ensure(Slot::BlurA, hw, hh);
    ensure(Slot::BlurB, hw, hh);
  }
  if (plan.backdrop_filter_count > 0 && plan.max_isolated_depth > 0) ensure(Slot::BackdropSnapshot, width, height);
  auto& layers = caches.layer_targets();
  while (layers.size() < plan.max_isolated_depth) {
    layers.push_back(surfaces::create_sampled_render_texture(*r.device, r.settings.format, width, height));
    caches.targets_changed();
  }
}

template <typename T>
std::uint64_t saturating_sum(std::initializer_list<T> values) {
  std::uint64_t total = 0;
  for (auto v : values) {
    const auto value = std::uint64_t(v);
    total = value > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                       : total + value;
  }
  return total;
}

}  // namespace

BlurSamples blur_samples(float standard_deviation) {
  const double reach = std::ceil(3.0 * double(standard_deviation));
  std::uint32_t count = reach <= 0.0 ? 0u : reach >= 32.0 ? 32u : std::uint32_t(reach);
  if (count == 0) count = 1;
  return {count, float(std::max(reach / count, 1.0))};
}

GpuResources::GpuResources(std::shared_ptr<Device> gpu_device, const ResourceSettings& resource_settings)
    : device(std::move(gpu_device)),
      settings(resource_settings),
      layouts(pipelines::create_bind_group_layouts(*device, settings.instance_storage_buffers)),
      pipelines(pipelines::create_pipelines(*device, settings.format, settings.alpha_mode, settings.path_sample_count,
                                            settings.dual_source_blending, settings.instance_storage_buffers, layouts)),
      instances(std::make_unique<buffers::InstanceArena>(
          device, layouts, settings.instance_storage_buffers ? buffers::InstanceMode::Storage
                                                              : buffers::InstanceMode::DataTexture)),
      filter_uniforms(buffers::UniformArena::filter_uniforms(device)),
      surface_uniforms(buffers::UniformArena::surface_uniforms(device)),
      globals(device, layouts),
      atlas_sampler(linear_sampler(*device, "atlas_sampler")),
      path_sampler(linear_sampler(*device, "path_sampler")),
      blur_sampler(linear_sampler(*device, "blur_sampler")),
      surface_sampler(linear_sampler(*device, "surface_sampler")) {
  caches.attach_instance_arena(instances.get());
}

void GpuResources::rebuild_pipelines(CompositeAlphaMode alpha_mode) {
  settings.alpha_mode = alpha_mode;
  pipelines = pipelines::create_pipelines(*device, settings.format, alpha_mode, settings.path_sample_count,
                                          settings.dual_source_blending, settings.instance_storage_buffers, layouts);
}

bool draw_frame(GpuResources& r, FrameState& state, atlas::GpuAtlas& atlas, context::LastErrorSlot& errors,
                const scene::Scene& scene, const FrameTarget& target, PassLog* log) {
  return draw_frame(r, state, atlas, errors, scene, scene.plan(), target, log);
}

bool draw_frame(GpuResources& r, FrameState& state, atlas::GpuAtlas& atlas, context::LastErrorSlot& errors,
                const scene::Scene& scene, const scene::RenderPlan& plan, const FrameTarget& target, PassLog* log) {
  // 1. Errors of earlier frames: a few are drawn through, a sixth in a row
  // releases everything that may be broken and asks for a fresh frame.
  if (auto message = errors.take()) {
    ++state.consecutive_gpu_errors;
    foundation::log::error(log_target, format("GPU error during frame (failure {} of 10): {}",
                                              state.consecutive_gpu_errors, *message));
    if (state.consecutive_gpu_errors > 5) {
      r.caches.reset();
      atlas.clear();
      state.needs_redraw = true;
      state.consecutive_gpu_errors = 0;
      return false;
    }
  } else {
    state.consecutive_gpu_errors = 0;
  }
  atlas.flush_uploads();

  // 2 to 6. The frame's storage, sized before anything is written.
  const auto mode = r.instances->mode();
  const auto storage = buffers::frame_storage_size(plan, mode);
  const std::uint64_t per_backdrop = plan.max_isolated_depth > 0 ? plan.max_isolated_depth + 5 : 4;
  const auto filter_slots =
      saturating_sum({std::uint64_t(4) * plan.isolated_group_count, std::uint64_t(plan.needs_scene_copy ? 1 : 0),
                      std::uint64_t(plan.backdrop_filter_count) * per_backdrop});
  if (!r.instances->ensure(storage.bytes, storage.batches)) return false;
  if (!r.instances->begin_frame(storage.bytes, storage.batches)) return false;
  if (!buffers::prepare_frame_uniforms(r.filter_uniforms, r.surface_uniforms, filter_slots, plan.surface_count)) {
    CommandEncoder unused = r.device->create_command_encoder("zeph_frame");
    r.instances->end_frame(unused);
    return false;
  }

  // 7 to 9. Targets, globals, surface cache.
  prepare_targets(r, plan, target.width, target.height);
  buffers::GlobalValues values;
  values.viewport_size[0] = float(target.width);
  values.viewport_size[1] = float(target.height);
  values.premultiplied_alpha = target.premultiplied_alpha;
  values.font = r.settings.font;
  values.font.uses_blue_green_red_subpixel_order =
      target.uses_blue_green_red_subpixel_order ? pipelines::ShaderBool::Enabled : pipelines::ShaderBool::Disabled;
  r.globals.write_globals(values);
  if (plan.needs_scene_copy && !r.caches.slot(Slot::Scene))
    foundation::fatal("blur texture preparation must create a scene target");
  surfaces::prune_surface_cache(r.surface_cache, scene.surfaces());

  // 10 to 16.
  Encoder encoder(r, atlas, scene, plan, target, log);
  const bool encoded = encoder.encode();
  r.instances->end_frame(encoder.encoder());
  r.filter_uniforms.end();
  r.surface_uniforms.end();
  if (!encoded) return false;
  std::vector<CommandBuffer> buffers;
  buffers.push_back(encoder.encoder().finish());
  r.device->queue().submit(std::move(buffers));
  return true;
}

}  // namespace zeph_gpu_renderer::renderer::frame

namespace zeph_gpu_renderer {

void ResourceCaches::reset() {
  blur_bind_groups_.clear();
  if (instances_) instances_->clear_bind_group_caches();
  for (auto& slot : slots_) slot.reset();
  layer_targets_.clear();
  ++identity_;
}

std::size_t ResourceCaches::held_objects() const {
  std::size_t held = blur_bind_groups_.size() + layer_targets_.size();
  if (instances_) held += instances_->cached_bind_groups();
  for (const auto& slot : slots_) held += slot ? 1 : 0;
  return held;
}

}  // namespace zeph_gpu_renderer
