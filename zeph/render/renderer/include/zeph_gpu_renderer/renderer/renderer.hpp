#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zeph/borrow_cell.hpp"
#include "zeph/gpu/instance.hpp"
#include "zeph_gpu_renderer/context.hpp"
#include "zeph_gpu_renderer/renderer/frame.hpp"

namespace zeph::scene {
class Scene;
}
namespace zeph_gpu_renderer::renderer::atlas {
class GpuAtlas;
}

// The per-window GPU renderer: binds a window surface, keeps its
// configuration, draws and presents frames, follows resizes and
// transparency switches, and rebuilds itself after a lost device. Every
// operation runs on the window's thread. Log records use the targets
// `zeph_gpu_renderer::renderer::platform` and `…::renderer::target`.
namespace zeph_gpu_renderer::renderer {

inline constexpr std::string_view platform_log_target = "zeph_gpu_renderer::renderer::platform";
inline constexpr std::string_view target_log_target = "zeph_gpu_renderer::renderer::target";

// The process-wide GPU context that every window shares, owned by the
// platform client. Single-threaded: a conflicting borrow stops the program.
using GpuContextCell = zeph::BorrowCell<std::optional<context::GpuContext>>;
using SharedContextCell = std::shared_ptr<GpuContextCell>;

// A window's creation parameters (also rebuilt for recovery).
struct GpuRenderParams {
  // None: first-in-first-out.
  std::optional<zeph::gpu::PresentMode> present_mode;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  bool transparent = false;
};

struct GpuAdapterSummary {
  std::string name;
  std::string driver;
  std::string driver_info;
  bool is_software_emulated = false;
};

// The GPU device a window renders with.
struct GpuDeviceDescription {
  zeph::gpu::AdapterInfo adapter;
  std::shared_ptr<zeph::gpu::Device> device;
  zeph::gpu::TextureFormat surface_format = zeph::gpu::TextureFormat::Bgra8Unorm;
  zeph::gpu::Feature features = zeph::gpu::Feature::None;
  zeph::gpu::Limits limits;
  std::shared_ptr<std::atomic<bool>> device_lost;
};

enum class RendererErrorKind : std::uint8_t {
  // No backend gave a context ("failed to initialize a GPU context for the window; ...").
  ContextCreation,
  // "failed to create surface: ...", or the surface cannot be presented by the adapter.
  Surface,
  // "waiting for the GPU driver to stabilize before recovery"
  Waiting,
};
struct RendererError {
  RendererErrorKind kind = RendererErrorKind::ContextCreation;
  std::string detail;
};

inline constexpr std::string_view waiting_for_driver_text = "waiting for the GPU driver to stabilize before recovery";

// What the renderer asks of the machine: the GPU backends and the monotonic
// clock of the recovery deadline. Tests hand in scripted ones.
struct RendererEnvironment {
  context::InstanceFactory instances = context::native_instances();
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds recovery_delay{350};
};

// The surface configuration chosen for a window: the configuration and
// the two alpha modes a transparency switch moves between.
struct SurfaceChoice {
  zeph::gpu::SurfaceConfiguration configuration;
  zeph::gpu::CompositeAlphaMode transparent_alpha_mode = zeph::gpu::CompositeAlphaMode::PreMultiplied;
  zeph::gpu::CompositeAlphaMode opaque_alpha_mode = zeph::gpu::CompositeAlphaMode::Opaque;
};
// Format, alpha modes, present mode and size from the surface's
// capabilities; an error text when it lists no formats or no alpha modes.
std::expected<SurfaceChoice, std::string> choose_surface_configuration(const zeph::gpu::SurfaceCapabilities& capabilities,
                                                                       const zeph::gpu::AdapterInfo& adapter,
                                                                       const GpuRenderParams& params,
                                                                       std::uint32_t max_texture_dimension);
// Each side at least 1 and at most the maximum; one warning when clamped.
std::pair<std::uint32_t, std::uint32_t> clamp_target_size(std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t max_texture_dimension);
// "AdapterInfo { name: \"…\", vendor: 0x…, … }"
std::string adapter_debug_text(const zeph::gpu::AdapterInfo& adapter);

class GpuRenderer {
 public:
  // Creates the shared context when the cell is empty (the adapter is
  // chosen for this window's surface), else a surface from the shared
  // instance that the context's adapter must be able to present to.
  static std::expected<std::unique_ptr<GpuRenderer>, RendererError> create(
      SharedContextCell cell, const zeph::gpu::WindowHandle& window, const GpuRenderParams& params,
      std::optional<context::PreferredAdapter> preferred_adapter,
      std::optional<context::GpuDeviceRequirements> device_requirements, RendererEnvironment environment = {});
  ~GpuRenderer();
  GpuRenderer(const GpuRenderer&) = delete;
  GpuRenderer& operator=(const GpuRenderer&) = delete;

  // Draws and presents one frame; true when a frame was presented.
  bool draw(const zeph::scene::Scene& scene);
  void update_drawable_size(std::uint32_t width, std::uint32_t height);
  void update_transparency(bool transparent);
  bool device_lost() const { return device_lost_ && device_lost_->load(); }
  // Whether another frame should be requested; clears the request.
  bool take_needs_redraw() { return std::exchange(frame_state_.needs_redraw, false); }
  // Rebuilds the renderer after a lost device (or adopts a context another
  // window rebuilt already).
  std::expected<void, RendererError> recover(const zeph::gpu::WindowHandle& window);
  GpuAdapterSummary gpu_info() const;
  std::optional<GpuDeviceDescription> device_description() const;

  void set_uses_blue_green_red_subpixel_order(bool bgr) { uses_blue_green_red_subpixel_order_ = bgr; }
  bool uses_blue_green_red_subpixel_order() const { return uses_blue_green_red_subpixel_order_; }
  const std::shared_ptr<atlas::GpuAtlas>& sprite_atlas() const { return atlas_; }
  const zeph::gpu::SurfaceConfiguration& surface_configuration() const { return configuration_; }
  std::uint32_t max_texture_dimension() const { return max_texture_dimension_; }
  bool has_resources() const { return resources_ != nullptr; }
  std::uint32_t consecutive_gpu_errors() const { return frame_state_.consecutive_gpu_errors; }
  // The resources' caches, for the frame encoder's tests.
  frame::GpuResources* resources() { return resources_.get(); }
  // Records every pass of the following frames (tests).
  void set_pass_log(frame::PassLog* log) { pass_log_ = log; }

 private:
  GpuRenderer(SharedContextCell cell, std::optional<context::PreferredAdapter> preferred_adapter,
              std::optional<context::GpuDeviceRequirements> device_requirements, RendererEnvironment environment);
  // Creation step 5 (and recovery step 6): configuration, resources.
  std::expected<void, RendererError> build(const context::GpuContext& context, std::shared_ptr<zeph::gpu::Surface> surface,
                                           const GpuRenderParams& params, std::shared_ptr<atlas::GpuAtlas> atlas);
  void configure_surface();
  void reconfigure_surface();
  void release_resources();

  // The cell belongs to the platform client; a renderer outliving it cannot recover.
  std::weak_ptr<GpuContextCell> cell_;
  std::optional<context::PreferredAdapter> preferred_adapter_;
  std::optional<context::GpuDeviceRequirements> device_requirements_;
  RendererEnvironment environment_;
  zeph::gpu::AdapterInfo adapter_info_;
  zeph::gpu::SurfaceConfiguration configuration_;
  zeph::gpu::CompositeAlphaMode transparent_alpha_mode_ = zeph::gpu::CompositeAlphaMode::PreMultiplied;
  zeph::gpu::CompositeAlphaMode opaque_alpha_mode_ = zeph::gpu::CompositeAlphaMode::Opaque;
  std::uint32_t max_texture_dimension_ = 1;
  bool has_surface_ = false;
  std::shared_ptr<zeph::gpu::Surface> surface_;
  std::shared_ptr<zeph::gpu::Device> device_;
  std::unique_ptr<frame::GpuResources> resources_;
  std::shared_ptr<atlas::GpuAtlas> atlas_;
  std::shared_ptr<std::atomic<bool>> device_lost_;
  std::shared_ptr<context::LastErrorSlot> last_error_;
  frame::FrameState frame_state_;
  std::optional<std::chrono::steady_clock::time_point> recovery_deadline_;
  bool uses_blue_green_red_subpixel_order_ = false;
  frame::PassLog* pass_log_ = nullptr;
};

// The window's side of one frame, shared by the platform windows: with a
// lost device it recovers instead of drawing (a failure is logged under
// `log_target` as "GPU recovery failed, will retry on next frame: …") and
// always asks for another frame; otherwise it draws and asks for another
// frame when the renderer wants one. Whether the window must request a frame.
bool draw_window_frame(GpuRenderer& renderer, const zeph::gpu::WindowHandle& window, const zeph::scene::Scene& scene,
                       std::string_view log_target);

}  // namespace zeph_gpu_renderer::renderer
