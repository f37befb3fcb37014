#include "zeph_gpu_renderer/context.hpp"

#include <algorithm>
#include <cstdlib>

#include "foundation/log.hpp"
#include "foundation/utf8.hpp"
#include "zeph/gpu/format_text.hpp"
#include "zeph/gpu/gles.hpp"

namespace zeph_gpu_renderer::context {

namespace gpu = zeph::gpu;
using gpu::format;

namespace {

constexpr std::string_view target = "zeph_gpu_renderer::context";

std::string hex4(std::uint32_t id) { return format("0x{:04x}", id); }

int device_type_rank(gpu::DeviceType type) {
  switch (type) {
    case gpu::DeviceType::DiscreteGpu: return 0;
    case gpu::DeviceType::IntegratedGpu: return 1;
    case gpu::DeviceType::Other: return 2;
    case gpu::DeviceType::VirtualGpu: return 3;
    case gpu::DeviceType::Cpu: return 4;
  }
  return 2;
}

std::string adapter_label(const gpu::AdapterInfo& info) {
  return format("{} ({})", info.name, gpu::backend_name(info.backend));
}

struct Capabilities {
  bool instance_storage_buffers = false;
  bool dual_source_blending = false;
  gpu::TextureFormat atlas_color_format = gpu::TextureFormat::Bgra8Unorm;
  std::shared_ptr<gpu::Device> device;
};

// Steps 3 to 7 of trying one adapter: its surface capabilities, the
// renderer's capabilities on it, its device and a test configuration.
std::expected<Capabilities, std::string> try_adapter(gpu::Adapter& adapter, gpu::Surface& surface,
                                                     const std::optional<GpuDeviceRequirements>& requirements) {
  const auto& info = adapter.info();
  auto surface_capabilities = surface.capabilities(adapter);
  if (surface_capabilities.formats.empty()) return std::unexpected("no compatible surface formats");
  if (surface_capabilities.alpha_modes.empty()) return std::unexpected("no compatible alpha modes");

  Capabilities capabilities;
  auto stages = adapter.storage_stages();
  capabilities.instance_storage_buffers =
      stages.vertex && stages.fragment && adapter.limits().max_storage_buffers_per_shader_stage >= 1;
  capabilities.dual_source_blending =
      capabilities.instance_storage_buffers && gpu::contains(adapter.features(), gpu::Feature::DualSourceBlending);
  if (!capabilities.dual_source_blending)
    foundation::log::warn(target, "Dual-source blending not available on this GPU. Subpixel text antialiasing will be disabled.");

  const auto atlas_usages = gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding;
  auto bgra = adapter.format_features(gpu::TextureFormat::Bgra8Unorm).allowed_usages;
  auto rgba = adapter.format_features(gpu::TextureFormat::Rgba8Unorm).allowed_usages;
  if (gpu::contains(bgra, atlas_usages)) {
    capabilities.atlas_color_format = gpu::TextureFormat::Bgra8Unorm;
  } else if (gpu::contains(rgba, atlas_usages)) {
    capabilities.atlas_color_format = gpu::TextureFormat::Rgba8Unorm;
    foundation::log::warn(target, format("Adapter {} ({}) does not support Bgra8Unorm atlas textures with usages {}; "
                                         "falling back to Rgba8Unorm atlas textures.",
                                         info.name, gpu::backend_name(info.backend), gpu::usage_names(atlas_usages)));
  } else {
    return std::unexpected(format("Adapter {} ({}, device={}) does not support a usable color atlas texture format with "
                                  "usages {}. Bgra8Unorm allowed usages: {}; Rgba8Unorm allowed usages: {}.",
                                  info.name, gpu::backend_name(info.backend), hex4(info.device),
                                  gpu::usage_names(atlas_usages), gpu::usage_names(bgra), gpu::usage_names(rgba)));
  }

  auto features = capabilities.dual_source_blending ? gpu::Feature::DualSourceBlending : gpu::Feature::None;
  auto limits = gpu::Limits::portable_baseline();
  if (!capabilities.instance_storage_buffers) limits = limits.without_storage_and_compute();
  limits.max_texture_dimension_2d = adapter.limits().max_texture_dimension_2d;
  limits.min_uniform_buffer_offset_alignment = adapter.limits().min_uniform_buffer_offset_alignment;
  limits.min_storage_buffer_offset_alignment = adapter.limits().min_storage_buffer_offset_alignment;
  if (requirements) {
    features = features | requirements->features;
    if (requirements->limits) limits = limits.raised_by(*requirements->limits);
  }
  auto device = adapter.request_device({"zeph_device", features, limits});
  if (!device) return std::unexpected(device.error());

  (*device)->push_error_scope(gpu::ErrorFilter::Validation);
  surface.configure(*device, {gpu::TextureUsage::RenderAttachment, surface_capabilities.formats.front(), 64, 64,
                              gpu::PresentMode::Fifo, 2, surface_capabilities.alpha_modes.front(), {}});
  if (auto error = (*device)->pop_error_scope())
    return std::unexpected(format("surface configuration failed: {}", error->message));  // the device goes with it
  capabilities.device = *device;
  return capabilities;
}

}  // namespace

std::string_view backend_name(ContextBackend backend) { return backend == ContextBackend::Vulkan ? "Vulkan" : "Gl"; }

void LastErrorSlot::store(std::string text) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
}

std::optional<std::string> LastErrorSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(text_, std::nullopt);
}

std::string NativeBackendFallbackError::text() const {
  std::string text = format("failed to initialize {}; attempted backends in order: ", operation);
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i) text += "; ";
    text += format("{}: {}", backend_name(failures[i].backend), failures[i].source);
  }
  return text;
}

InstanceFactory native_instances() {
  return [](ContextBackend backend) -> std::expected<std::shared_ptr<gpu::Instance>, std::string> {
    if (backend == ContextBackend::Vulkan) return std::unexpected(std::string(vulkan_not_built_text));
    return gpu::gles::create_instance();
  };
}

std::vector<ContextBackend> backend_order(std::optional<ContextBackend> preferred) {
  std::vector<ContextBackend> order = {ContextBackend::Vulkan, ContextBackend::Gl};
  if (preferred) std::stable_partition(order.begin(), order.end(), [&](ContextBackend b) { return b == *preferred; });
  return order;
}

std::expected<std::uint16_t, std::string> parse_device_id(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  if (text.size() != 4 || !std::ranges::all_of(text, is_hex))
    return std::unexpected("Expected a 4 digit PCI ID in hexadecimal format");
  std::uint16_t id = 0;
  for (char c : text) id = std::uint16_t(id * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10));
  return id;
}

std::optional<std::uint16_t> device_id_filter(const char* raw) {
  if (!raw) return std::nullopt;
  std::string_view text(raw);
  if (!foundation::is_valid_utf8(text)) {
    foundation::log::error(target, "Failed to read value of `QIV_DEVICE_ID` environment variable: not valid Unicode");
    return std::nullopt;
  }
  auto id = parse_device_id(text);
  if (!id) {
    foundation::log::error(target,
                           format("Failed to parse device ID from `QIV_DEVICE_ID` environment variable: {}", id.error()));
    return std::nullopt;
  }
  return *id;
}

std::vector<std::size_t> adapter_order(const std::vector<gpu::AdapterInfo>& adapters,
                                       std::optional<std::uint16_t> device_filter,
                                       std::optional<PreferredAdapter> preferred_adapter) {
  auto key = [&](const gpu::AdapterInfo& info) {
    bool filtered = device_filter && info.device != 0 && info.device == *device_filter;
    bool preferred = preferred_adapter && info.device != 0 && info.vendor == preferred_adapter->first &&
                     info.device == preferred_adapter->second;
    return std::tuple(filtered ? 0 : 1, preferred ? 0 : 1, device_type_rank(info.device_type));
  };
  std::vector<std::size_t> order(adapters.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, {}, [&](std::size_t i) { return key(adapters[i]); });
  return order;
}

std::expected<GpuContext, NativeBackendFallbackError> create_context(
    std::string_view operation, std::optional<ContextBackend> preferred_backend, const gpu::WindowHandle& window,
    std::optional<PreferredAdapter> preferred_adapter, bool skip_software_renderers,
    const std::optional<GpuDeviceRequirements>& device_requirements, const InstanceFactory& instances) {
  NativeBackendFallbackError failure{std::string(operation), {}};
  bool adapters_found = false, hardware_tried = false;
  for (auto backend : backend_order(preferred_backend)) {
    auto instance = instances(backend);
    if (!instance) {
      failure.failures.push_back({backend, instance.error()});
      continue;
    }
    auto surface = (*instance)->create_surface(window);
    if (!surface) {
      failure.failures.push_back({backend, surface.error()});
      continue;
    }
    auto filter = device_id_filter(std::getenv("QIV_DEVICE_ID"));

    auto adapters = (*instance)->enumerate_adapters();
    if (adapters.empty()) {
      failure.failures.push_back({backend, "No GPU adapters found"});
      continue;
    }
    adapters_found = true;
    if (filter) foundation::log::info(target, format("QIV_DEVICE_ID filter: {}", hex4(*filter)));
    std::vector<gpu::AdapterInfo> infos;
    for (const auto& adapter : adapters) infos.push_back(adapter->info());
    auto order = adapter_order(infos, filter, preferred_adapter);
    foundation::log::info(target, format("Found {} GPU adapter(s):", adapters.size()));
    for (auto i : order)
      foundation::log::info(target, format("  - {} (vendor={}, device={}, backend={}, type={})", infos[i].name,
                                           hex4(infos[i].vendor), hex4(infos[i].device),
                                           gpu::backend_name(infos[i].backend), gpu::device_type_name(infos[i].device_type)));

    std::optional<GpuContext> chosen;
    for (auto i : order) {
      const auto& info = infos[i];
      if (skip_software_renderers && info.device_type == gpu::DeviceType::Cpu) {
        foundation::log::info(target, format("Skipping software renderer: {}", adapter_label(info)));
        continue;
      }
      hardware_tried = true;
      foundation::log::info(target, format("Testing adapter: {}...", adapter_label(info)));
      auto capabilities = try_adapter(*adapters[i], **surface, device_requirements);
      if (!capabilities) {
        foundation::log::info(target, format("  Adapter {} failed: {}, trying next...", adapter_label(info),
                                             capabilities.error()));
        continue;
      }
      foundation::log::info(target, format("Adapter passed surface configuration test: {}", adapter_label(info)));
      chosen.emplace();
      chosen->instance = *instance;
      chosen->adapter = adapters[i];
      chosen->adapter_info = info;
      chosen->device = capabilities->device;
      chosen->backend = backend;
      chosen->dual_source_blending = capabilities->dual_source_blending;
      chosen->instance_storage_buffers = capabilities->instance_storage_buffers;
      chosen->atlas_color_format = capabilities->atlas_color_format;
      chosen->surface = *surface;
      break;
    }
    if (!chosen) {
      failure.failures.push_back({backend, "No GPU adapter found that can configure the display surface"});
      continue;
    }
    // The callbacks may run on other threads: they only touch the shared flag and slot.
    chosen->device->on_uncaptured_error([slot = chosen->last_error](const gpu::Error& error) {
      std::string text = error.kind == gpu::ErrorKind::OutOfMemory ? "Out of Memory" : error.message;
      foundation::log::error(target, format("Uncaptured GPU error: {}", text));
      slot->store(std::move(text));
    });
    chosen->device->on_device_lost(
        [flag = chosen->device_lost](gpu::DeviceLostReason, const std::string&) { flag->store(true); });
    foundation::log::info(target, format("Selected GPU adapter: {}", adapter_label(chosen->adapter_info)));
    return std::move(*chosen);
  }
  failure.only_software_adapters = skip_software_renderers && adapters_found && !hardware_tried;
  return std::unexpected(std::move(failure));
}

std::expected<gpu::SurfaceCapabilities, std::string> check_surface_compatibility(const GpuContext& context,
                                                                                  gpu::Surface& surface) {
  auto capabilities = surface.capabilities(*context.adapter);
  if (capabilities.formats.empty())
    return std::unexpected(format("Adapter {} (backend={}, device={}) is not compatible with the display surface for this window.",
                                  context.adapter_info.name, gpu::backend_name(context.adapter_info.backend),
                                  hex4(context.adapter_info.device)));
  return capabilities;
}

RendererResources renderer_resources(const GpuContext& context) {
  return {context.device, context.adapter_info, context.device->features(), context.device->limits(),
          context.dual_source_blending};
}

}  // namespace zeph_gpu_renderer::context
