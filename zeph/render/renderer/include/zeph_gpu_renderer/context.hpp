#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zeph/gpu/instance.hpp"

// The GPU context every window's renderer shares: the instance, the adapter
// chosen for the first window, its device and queue, and the capabilities
// that decide how the renderer draws.
namespace zeph_gpu_renderer::context {

enum class ContextBackend : std::uint8_t { Vulkan, Gl };
std::string_view backend_name(ContextBackend backend);  // "Vulkan", "Gl"

// What the application asks of the device beyond the renderer's own needs.
struct GpuDeviceRequirements {
  std::optional<ContextBackend> preferred_backend;
  zeph::gpu::Feature features = zeph::gpu::Feature::None;
  std::optional<zeph::gpu::Limits> limits;  // each limit raised to at least these
};

// The latest uncaptured device error, replaced by the next one.
class LastErrorSlot {
 public:
  void store(std::string text);
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
};

struct GpuContext {
  std::shared_ptr<zeph::gpu::Instance> instance;
  std::shared_ptr<zeph::gpu::Adapter> adapter;
  zeph::gpu::AdapterInfo adapter_info;
  std::shared_ptr<zeph::gpu::Device> device;
  ContextBackend backend = ContextBackend::Gl;
  bool dual_source_blending = false;
  bool instance_storage_buffers = false;
  zeph::gpu::TextureFormat atlas_color_format = zeph::gpu::TextureFormat::Bgra8Unorm;
  std::shared_ptr<std::atomic<bool>> device_lost = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<LastErrorSlot> last_error = std::make_shared<LastErrorSlot>();
  // The first window's surface, made while the adapter was chosen for it.
  std::shared_ptr<zeph::gpu::Surface> surface;
};

struct NativeBackendFailure {
  ContextBackend backend;
  std::string source;
};

struct NativeBackendFallbackError {
  std::string operation;
  std::vector<NativeBackendFailure> failures;
  // Every adapter found was a CPU adapter skipped on request: a second try
  // that allows them may succeed.
  bool only_software_adapters = false;
  // "failed to initialize OPERATION; attempted backends in order: Vulkan: ...; Gl: ..."
  std::string text() const;
};

// The instance of one backend. The program's own gives the GLES backend for
// Gl; Vulkan is not built and fails with `vulkan_not_built_text`.
using InstanceFactory = std::function<std::expected<std::shared_ptr<zeph::gpu::Instance>, std::string>(ContextBackend)>;
InstanceFactory native_instances();
inline constexpr std::string_view vulkan_not_built_text = "the Vulkan backend is not built into this program";

using PreferredAdapter = std::pair<std::uint32_t, std::uint32_t>;  // vendor id, device id

std::expected<GpuContext, NativeBackendFallbackError> create_context(
    std::string_view operation, std::optional<ContextBackend> preferred_backend, const zeph::gpu::WindowHandle& window,
    std::optional<PreferredAdapter> preferred_adapter, bool skip_software_renderers,
    const std::optional<GpuDeviceRequirements>& device_requirements, const InstanceFactory& instances = native_instances());

// The capabilities of another window's surface with the context's adapter.
std::expected<zeph::gpu::SurfaceCapabilities, std::string> check_surface_compatibility(const GpuContext& context,
                                                                                        zeph::gpu::Surface& surface);

struct RendererResources {
  std::shared_ptr<zeph::gpu::Device> device;
  zeph::gpu::AdapterInfo adapter_info;
  zeph::gpu::Feature features = zeph::gpu::Feature::None;
  zeph::gpu::Limits limits;
  bool dual_source_blending = false;
};
RendererResources renderer_resources(const GpuContext& context);

// ----- the pure steps, exposed for tests -----

// Backend order: Vulkan, Gl, with the preferred one moved to the front.
std::vector<ContextBackend> backend_order(std::optional<ContextBackend> preferred);

// `QIV_DEVICE_ID` without its environment: "0x10DE" → 0x10de; an error text otherwise.
std::expected<std::uint16_t, std::string> parse_device_id(std::string_view text);
// Reads `QIV_DEVICE_ID` (raw bytes, null when unset) and logs why a value is ignored.
std::optional<std::uint16_t> device_id_filter(const char* raw);

// The order in which adapters are tried (a stable sort; indexes into `adapters`).
std::vector<std::size_t> adapter_order(const std::vector<zeph::gpu::AdapterInfo>& adapters,
                                       std::optional<std::uint16_t> device_filter,
                                       std::optional<PreferredAdapter> preferred_adapter);

}  // namespace zeph_gpu_renderer::context
