#include "zeph_gpu_renderer/renderer/renderer.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "foundation/log.hpp"
#include "foundation/panic.hpp"
#include "zeph/gpu/format_text.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph_gpu_renderer/renderer/atlas.hpp"
#include "zeph_gpu_renderer/renderer/pipelines.hpp"

namespace zeph_gpu_renderer::renderer {

using namespace zeph::gpu;

namespace {

constexpr std::string_view context_operation = "a GPU context for the window";

bool listed(const std::vector<CompositeAlphaMode>& modes, CompositeAlphaMode mode) {
  return std::ranges::find(modes, mode) != modes.end();
}


RendererError context_error(const context::NativeBackendFallbackError& error) {
  return {RendererErrorKind::ContextCreation, error.text()};
}

// Creation and recovery step: the shared context, made for this window.
std::expected<context::GpuContext, context::NativeBackendFallbackError> make_context(
    const WindowHandle& window, std::optional<context::PreferredAdapter> preferred_adapter,
    const std::optional<context::GpuDeviceRequirements>& requirements, bool skip_software_renderers,
    const RendererEnvironment& environment) {
  std::optional<context::ContextBackend> backend;
  if (requirements) backend = requirements->preferred_backend;
  return context::create_context(context_operation, backend, window, preferred_adapter, skip_software_renderers,
                                 requirements, environment.instances);
}

}  // namespace

// ----- surface configuration ----------------------------------------------------------

std::string adapter_debug_text(const AdapterInfo& adapter) {
  return format("AdapterInfo {{ name: \"{}\", vendor: {}, device: {}, device_type: {}, driver: \"{}\", driver_info: "
                "\"{}\", backend: {} }}",
                adapter.name, adapter.vendor, adapter.device, device_type_name(adapter.device_type), adapter.driver,
                adapter.driver_info, backend_name(adapter.backend));
}

std::pair<std::uint32_t, std::uint32_t> clamp_target_size(std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t max_texture_dimension) {
  const auto most = std::max<std::uint32_t>(max_texture_dimension, 1);
  const auto w = std::clamp<std::uint32_t>(width, 1, most);
  const auto h = std::clamp<std::uint32_t>(height, 1, most);
  if (width > most || height > most)
    foundation::log::warn(target_log_target,
                          format("requested target size ({}, {}) exceeds maximum texture dimension {}; clamping to ({}, {})",
                                 width, height, max_texture_dimension, w, h));
  return {w, h};
}

std::expected<SurfaceChoice, std::string> choose_surface_configuration(const SurfaceCapabilities& capabilities,
                                                                       const AdapterInfo& adapter,
                                                                       const GpuRenderParams& params,
                                                                       std::uint32_t max_texture_dimension) {
  if (capabilities.formats.empty())
    return std::unexpected(format("surface reports no texture formats for adapter {}", adapter_debug_text(adapter)));
  if (capabilities.alpha_modes.empty())
    return std::unexpected(format("surface reports no alpha modes for adapter {}", adapter_debug_text(adapter)));
  const auto& formats = capabilities.formats;
  auto supported = [&](TextureFormat f) { return std::ranges::find(formats, f) != formats.end(); };
  TextureFormat chosen = formats.front();
  if (supported(TextureFormat::Bgra8Unorm)) {
    chosen = TextureFormat::Bgra8Unorm;
  } else if (supported(TextureFormat::Rgba8Unorm)) {
    chosen = TextureFormat::Rgba8Unorm;
  } else if (auto plain = std::ranges::find_if(formats, [](TextureFormat f) { return !is_srgb(f); });
             plain != formats.end()) {
    chosen = *plain;
  }

  const auto& modes = capabilities.alpha_modes;
  SurfaceChoice choice;
  choice.transparent_alpha_mode = listed(modes, CompositeAlphaMode::PreMultiplied) ? CompositeAlphaMode::PreMultiplied
                                  : listed(modes, CompositeAlphaMode::Inherit)     ? CompositeAlphaMode::Inherit
                                                                                   : modes.front();
  choice.opaque_alpha_mode = listed(modes, CompositeAlphaMode::Opaque)    ? CompositeAlphaMode::Opaque
                             : listed(modes, CompositeAlphaMode::Inherit) ? CompositeAlphaMode::Inherit
                                                                          : modes.front();

  auto present = params.present_mode.value_or(PresentMode::Fifo);
  const bool always_accepted =
      present == PresentMode::AutoVsync || present == PresentMode::AutoNoVsync || present == PresentMode::Fifo;
  if (!always_accepted && std::ranges::find(capabilities.present_modes, present) == capabilities.present_modes.end())
    present = PresentMode::Fifo;

  const auto [width, height] = clamp_target_size(params.width, params.height, max_texture_dimension);
  choice.configuration = {TextureUsage::RenderAttachment,
                          chosen,
                          width,
                          height,
                          present,
                          2,
                          params.transparent ? choice.transparent_alpha_mode : choice.opaque_alpha_mode,
                          {}};
  return choice;
}

// ----- creation -----------------------------------------------------------------------

GpuRenderer::GpuRenderer(SharedContextCell cell, std::optional<context::PreferredAdapter> preferred_adapter,
                         std::optional<context::GpuDeviceRequirements> device_requirements,
                         RendererEnvironment environment)
    : cell_(std::move(cell)),
      preferred_adapter_(preferred_adapter),
      device_requirements_(std::move(device_requirements)),
      environment_(std::move(environment)) {}

GpuRenderer::~GpuRenderer() = default;

std::expected<std::unique_ptr<GpuRenderer>, RendererError> GpuRenderer::create(
    SharedContextCell cell, const WindowHandle& window, const GpuRenderParams& params,
    std::optional<context::PreferredAdapter> preferred_adapter,
    std::optional<context::GpuDeviceRequirements> device_requirements, RendererEnvironment environment) {
  auto borrow = cell->borrow_mut();
  std::shared_ptr<Surface> surface;
  if (!borrow->has_value()) {
    auto made = make_context(window, preferred_adapter, device_requirements, false, environment);
    if (!made) return std::unexpected(context_error(made.error()));
    *borrow = std::move(*made);
    surface = (*borrow)->surface;
  } else {
    auto made = (*borrow)->instance->create_surface(window);
    if (!made) return std::unexpected(RendererError{RendererErrorKind::Surface, format("failed to create surface: {}", made.error())});
    surface = *made;
    auto compatible = context::check_surface_compatibility(**borrow, *surface);
    if (!compatible) return std::unexpected(RendererError{RendererErrorKind::Surface, compatible.error()});
  }
  const auto& context = **borrow;
  auto atlas = std::make_shared<atlas::GpuAtlas>(context.device, context.atlas_color_format);
  std::unique_ptr<GpuRenderer> renderer(
      new GpuRenderer(cell, preferred_adapter, std::move(device_requirements), std::move(environment)));
  auto built = renderer->build(context, std::move(surface), params, std::move(atlas));
  if (!built) return std::unexpected(built.error());
  return renderer;
}

std::expected<void, RendererError> GpuRenderer::build(const context::GpuContext& context,
                                                      std::shared_ptr<Surface> surface, const GpuRenderParams& params,
                                                      std::shared_ptr<atlas::GpuAtlas> atlas) {
  adapter_info_ = context.adapter_info;
  device_ = context.device;
  device_lost_ = context.device_lost;
  last_error_ = context.last_error;
  max_texture_dimension_ = device_->limits().max_texture_dimension_2d;
  auto choice = choose_surface_configuration(surface->capabilities(*context.adapter), adapter_info_, params,
                                             max_texture_dimension_);
  if (!choice) return std::unexpected(RendererError{RendererErrorKind::Surface, choice.error()});
  configuration_ = choice->configuration;
  transparent_alpha_mode_ = choice->transparent_alpha_mode;
  opaque_alpha_mode_ = choice->opaque_alpha_mode;
  surface_ = std::move(surface);
  has_surface_ = true;
  atlas_ = std::move(atlas);
  configure_surface();

  frame::ResourceSettings settings;
  settings.format = configuration_.format;
  settings.alpha_mode = configuration_.alpha_mode;
  auto font = pipelines::font_rasterization_parameters(*context.adapter, configuration_.format);
  settings.path_sample_count = font.path_sample_count;
  settings.font = font.uniforms;
  settings.dual_source_blending = context.dual_source_blending;
  settings.instance_storage_buffers = context.instance_storage_buffers;
  resources_ = std::make_unique<frame::GpuResources>(device_, settings);
  frame_state_ = {};
  recovery_deadline_.reset();
  return {};
}

void GpuRenderer::configure_surface() {
  if (surface_) surface_->configure(device_, configuration_);
}

void GpuRenderer::reconfigure_surface() {
  frame_state_.needs_redraw = true;
  if (!resources_) foundation::fatal("GPU resources not available");
  if (!surface_) foundation::fatal("draw requires a configured surface");
  configure_surface();
}

void GpuRenderer::release_resources() { resources_.reset(); }

// ----- frames ---------------------------------------------------------------------------

bool GpuRenderer::draw(const zeph::scene::Scene& scene) {
  if (!has_surface_) return false;
  if (!resources_) foundation::fatal("GPU resources not available");
  if (!surface_) foundation::fatal("draw requires a configured surface");
  auto acquired = surface_->get_current_texture();
  switch (acquired.status) {
    case SurfaceStatus::Success: {
      if (!acquired.texture) {
        reconfigure_surface();
        return false;
      }
      frame::FrameTarget target{acquired.texture, configuration_.width, configuration_.height,
                                configuration_.alpha_mode == CompositeAlphaMode::PreMultiplied,
                                uses_blue_green_red_subpixel_order_};
      if (frame::draw_frame(*resources_, frame_state_, *atlas_, *last_error_, scene, target, pass_log_)) {
        surface_->present();
        return true;
      }
      acquired.texture.reset();
      reconfigure_surface();
      return false;
    }
    case SurfaceStatus::Suboptimal:
      acquired.texture.reset();
      reconfigure_surface();
      return false;
    case SurfaceStatus::Timeout:
    case SurfaceStatus::Occluded:
      frame_state_.needs_redraw = true;
      return false;
    case SurfaceStatus::Outdated:
    case SurfaceStatus::Lost:
      reconfigure_surface();
      return false;
    case SurfaceStatus::Validation:
      frame_state_.needs_redraw = true;
      last_error_->store("surface texture validation error");
      return false;
  }
  return false;
}

void GpuRenderer::update_drawable_size(std::uint32_t width, std::uint32_t height) {
  const auto [w, h] = clamp_target_size(width, height, max_texture_dimension_);
  if (w == configuration_.width && h == configuration_.height) return;
  configuration_.width = w;
  configuration_.height = h;
  if (!resources_) return;
  resources_->caches.reset();
  configure_surface();
}

void GpuRenderer::update_transparency(bool transparent) {
  const auto mode = transparent ? transparent_alpha_mode_ : opaque_alpha_mode_;
  if (mode == configuration_.alpha_mode) return;
  configuration_.alpha_mode = mode;
  if (!resources_) return;
  configure_surface();
  resources_->rebuild_pipelines(mode);
}

// ----- recovery -------------------------------------------------------------------------

std::expected<void, RendererError> GpuRenderer::recover(const WindowHandle& window) {
  auto cell = cell_.lock();
  if (!cell) foundation::fatal("recover requires gpu_context");
  auto borrow = cell->borrow_mut();
  std::shared_ptr<Surface> surface;
  if (borrow->has_value() && !(*borrow)->device_lost->load()) {
    // Another window rebuilt the context already.
    recovery_deadline_.reset();
    auto made = (*borrow)->instance->create_surface(window);
    if (!made) return std::unexpected(RendererError{RendererErrorKind::Surface, format("failed to create surface: {}", made.error())});
    surface = *made;
  } else {
    const auto now = environment_.now();
    if (!recovery_deadline_) {
      recovery_deadline_ = now + environment_.recovery_delay;
      return std::unexpected(RendererError{RendererErrorKind::Waiting, std::string(waiting_for_driver_text)});
    }
    if (now < *recovery_deadline_)
      return std::unexpected(RendererError{RendererErrorKind::Waiting, std::string(waiting_for_driver_text)});
    recovery_deadline_.reset();

    foundation::log::warn(platform_log_target, "GPU device lost, recreating context...");
    release_resources();
    surface_.reset();
    borrow->reset();
    auto made = make_context(window, preferred_adapter_, device_requirements_, true, environment_);
    if (!made && made.error().only_software_adapters) {
      // A machine whose only adapter is a CPU one (CI, virtual machines, a
      // software fallback) would otherwise never recover.
      foundation::log::warn(platform_log_target,
                            "GPU recovery found only software renderers; recreating the context on a software renderer");
      made = make_context(window, preferred_adapter_, device_requirements_, false, environment_);
    }
    if (!made) {
      recovery_deadline_ = environment_.now() + environment_.recovery_delay;
      return std::unexpected(context_error(made.error()));
    }
    *borrow = std::move(*made);
    surface = (*borrow)->surface;
  }

  GpuRenderParams params{configuration_.present_mode, configuration_.width, configuration_.height,
                         configuration_.alpha_mode != CompositeAlphaMode::Opaque};
  if (!borrow->has_value()) foundation::fatal("context should exist");
  const auto& context = **borrow;
  release_resources();
  atlas_->reset(context.device, context.atlas_color_format);
  const bool bgr = uses_blue_green_red_subpixel_order_;
  auto built = build(context, std::move(surface), params, atlas_);
  if (!built) {
    resources_.reset();
    return std::unexpected(built.error());
  }
  uses_blue_green_red_subpixel_order_ = bgr;
  foundation::log::info(platform_log_target, "GPU recovery complete");
  return {};
}

// ----- queries ----------------------------------------------------------------------------

GpuAdapterSummary GpuRenderer::gpu_info() const {
  return {adapter_info_.name, adapter_info_.driver, adapter_info_.driver_info,
          adapter_info_.device_type == DeviceType::Cpu};
}

std::optional<GpuDeviceDescription> GpuRenderer::device_description() const {
  if (auto cell = cell_.lock(); cell && cell->borrow()->has_value()) {
    auto borrow = cell->borrow();
    const auto& context = **borrow;
    return GpuDeviceDescription{context.adapter_info, context.device, configuration_.format,
                                context.device->features(), context.device->limits(), context.device_lost};
  }
  if (!resources_) return std::nullopt;
  return GpuDeviceDescription{adapter_info_, device_, configuration_.format, device_->features(), device_->limits(),
                              device_lost_};
}

// ----- the window's side of a frame ----------------------------------------------------------

bool draw_window_frame(GpuRenderer& renderer, const WindowHandle& window, const zeph::scene::Scene& scene,
                       std::string_view log_target) {
  if (renderer.device_lost()) {
    if (auto recovered = renderer.recover(window); !recovered)
      foundation::log::warn(log_target, format("GPU recovery failed, will retry on next frame: {}", recovered.error().detail));
    return true;
  }
  renderer.draw(scene);
  return renderer.take_needs_redraw();
}

}  // namespace zeph_gpu_renderer::renderer
