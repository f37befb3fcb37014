#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "zeph/gpu/objects.hpp"
#include "zeph/gpu/types.hpp"

// Instances, adapters and window surfaces.
namespace zeph::gpu {

// An X window reached through libxcb: the raw connection, the screen number
// and the window with the visual it was created with.
struct XcbWindowHandle {
  void* connection = nullptr;  // xcb_connection_t*
  int screen = 0;
  std::uint32_t window = 0;
  std::uint32_t visual_id = 0;
};
// The window kinds a surface can be made for; the Wayland surface joins as
// a second alternative.
using WindowHandle = std::variant<XcbWindowHandle>;

struct SurfaceCapabilities {
  std::vector<TextureFormat> formats;
  std::vector<PresentMode> present_modes;
  std::vector<CompositeAlphaMode> alpha_modes;
  TextureUsage usages = TextureUsage::None;
};

struct SurfaceConfiguration {
  TextureUsage usage = TextureUsage::RenderAttachment;
  TextureFormat format = TextureFormat::Bgra8Unorm;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  PresentMode present_mode = PresentMode::Fifo;
  std::uint32_t desired_maximum_frame_latency = 2;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::Opaque;
  std::vector<TextureFormat> view_formats;
};

enum class SurfaceStatus : std::uint8_t { Success, Suboptimal, Timeout, Outdated, Lost, Occluded, Validation };

struct SurfaceTexture {
  SurfaceStatus status = SurfaceStatus::Lost;
  std::shared_ptr<Texture> texture;  // with Success and Suboptimal
};

class Adapter;

class Surface {
 public:
  virtual ~Surface();
  // Empty lists when the adapter cannot present to this surface.
  virtual SurfaceCapabilities capabilities(const Adapter& adapter) = 0;
  // Errors go to the device's error scopes.
  virtual void configure(const std::shared_ptr<Device>& device, const SurfaceConfiguration& configuration) = 0;
  virtual SurfaceTexture get_current_texture() = 0;
  // Shows the texture that get_current_texture handed out.
  virtual void present() = 0;
};

class Adapter {
 public:
  virtual ~Adapter();
  virtual const AdapterInfo& info() const = 0;
  virtual Feature features() const = 0;
  virtual const Limits& limits() const = 0;
  virtual StorageStages storage_stages() const = 0;
  virtual TextureFormatFeatures format_features(TextureFormat format) const = 0;
  virtual std::expected<std::shared_ptr<Device>, std::string> request_device(const DeviceDescriptor& descriptor) = 0;
};

class Instance {
 public:
  virtual ~Instance();
  virtual Backend backend() const = 0;
  virtual std::vector<std::shared_ptr<Adapter>> enumerate_adapters() = 0;
  virtual std::expected<std::shared_ptr<Surface>, std::string> create_surface(const WindowHandle& window) = 0;
};

}  // namespace zeph::gpu
