#pragma once

// A scripted GPU backend: adapters with chosen capabilities and surfaces that
// report and configure as told, for the branches real machines rarely reach.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zeph/gpu/instance.hpp"
#include "zeph_gpu_renderer/context.hpp"

namespace zeph_gpu_renderer::test {

namespace gpu = zeph::gpu;

struct AdapterScript {
  gpu::AdapterInfo info;
  gpu::Feature features = gpu::Feature::DualSourceBlending;
  gpu::Limits limits = gpu::Limits::portable_baseline();
  gpu::StorageStages storage;
  gpu::TextureUsage bgra = gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding |
                           gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc;
  gpu::TextureUsage rgba = bgra;
  gpu::SurfaceCapabilities surface{{gpu::TextureFormat::Bgra8Unorm, gpu::TextureFormat::Rgba8Unorm},
                                   {gpu::PresentMode::Fifo},
                                   {gpu::CompositeAlphaMode::Opaque, gpu::CompositeAlphaMode::PreMultiplied},
                                   gpu::TextureUsage::RenderAttachment};
  std::optional<std::string> device_failure;
  std::optional<std::string> configure_error;  // raised inside the device's error scopes
};

class FakeDevice final : public gpu::Device {
 public:
  FakeDevice(const gpu::DeviceDescriptor& d, std::optional<std::string> error_on_configure)
      : Device(d.label, d.required_features, d.required_limits), configure_error(std::move(error_on_configure)) {}
  std::optional<std::string> configure_error;
  gpu::Queue& queue() override { std::abort(); }
  std::shared_ptr<gpu::Texture> create_texture(const gpu::TextureDescriptor& d) override {
    return std::make_shared<gpu::Texture>(d, false);
  }
  std::shared_ptr<gpu::Buffer> create_buffer(const gpu::BufferDescriptor& d) override {
    return std::make_shared<gpu::Buffer>(d, false);
  }
  std::shared_ptr<gpu::Sampler> create_sampler(const gpu::SamplerDescriptor& d) override {
    return std::make_shared<gpu::Sampler>(d, false);
  }
  std::shared_ptr<gpu::BindGroupLayout> create_bind_group_layout(const gpu::BindGroupLayoutDescriptor& d) override {
    return std::make_shared<gpu::BindGroupLayout>(d, false);
  }
  std::shared_ptr<gpu::PipelineLayout> create_pipeline_layout(const gpu::PipelineLayoutDescriptor& d) override {
    return std::make_shared<gpu::PipelineLayout>(d, false);
  }
  std::shared_ptr<gpu::BindGroup> create_bind_group(const gpu::BindGroupDescriptor& d) override {
    return std::make_shared<gpu::BindGroup>(d, false);
  }
  std::shared_ptr<gpu::ShaderModule> create_shader_module(const gpu::ShaderModuleDescriptor& d) override {
    return std::make_shared<gpu::ShaderModule>(d, false);
  }
  std::shared_ptr<gpu::RenderPipeline> create_render_pipeline(const gpu::RenderPipelineDescriptor& d) override {
    return std::make_shared<gpu::RenderPipeline>(d, false);
  }
  std::vector<std::byte> read_texture(const std::shared_ptr<gpu::Texture>&) override { return {}; }
  void simulate_device_loss() override { mark_lost(gpu::DeviceLostReason::Unknown, "simulated"); }
  gpu::TextureFormatFeatures format_features(gpu::TextureFormat) const override { return {}; }
};

class FakeAdapter final : public gpu::Adapter {
 public:
  explicit FakeAdapter(AdapterScript adapter_script) : script(std::move(adapter_script)) {}
  const gpu::AdapterInfo& info() const override { return script.info; }
  gpu::Feature features() const override { return script.features; }
  const gpu::Limits& limits() const override { return script.limits; }
  gpu::StorageStages storage_stages() const override { return script.storage; }
  gpu::TextureFormatFeatures format_features(gpu::TextureFormat format) const override {
    if (format == gpu::TextureFormat::Bgra8Unorm) return {script.bgra, 1, true, true};
    if (format == gpu::TextureFormat::Rgba8Unorm) return {script.rgba, 1, true, true};
    return {};
  }
  std::expected<std::shared_ptr<gpu::Device>, std::string> request_device(const gpu::DeviceDescriptor& d) override {
    requested.push_back(d);
    if (script.device_failure) return std::unexpected(*script.device_failure);
    if (auto problem = script.limits.first_unsupported(d.required_limits)) return std::unexpected(*problem);
    return std::make_shared<FakeDevice>(d, script.configure_error);
  }
  AdapterScript script;
  std::vector<gpu::DeviceDescriptor> requested;
};

class FakeSurface final : public gpu::Surface {
 public:
  gpu::SurfaceCapabilities capabilities(const gpu::Adapter& adapter) override {
    return static_cast<const FakeAdapter&>(adapter).script.surface;
  }
  void configure(const std::shared_ptr<gpu::Device>& device, const gpu::SurfaceConfiguration& configuration) override {
    configured.push_back(configuration);
    if (auto& error = static_cast<FakeDevice&>(*device).configure_error)
      device->report_error({gpu::ErrorKind::Validation, *error});
  }
  gpu::SurfaceTexture get_current_texture() override { return {}; }
  void present() override {}
  std::vector<gpu::SurfaceConfiguration> configured;
};

class FakeInstance final : public gpu::Instance {
 public:
  FakeInstance(gpu::Backend backend, std::vector<AdapterScript> scripts) : backend_(backend) {
    for (auto& script : scripts) {
      script.info.backend = backend;
      adapters.push_back(std::make_shared<FakeAdapter>(std::move(script)));
    }
  }
  gpu::Backend backend() const override { return backend_; }
  std::vector<std::shared_ptr<gpu::Adapter>> enumerate_adapters() override {
    return {adapters.begin(), adapters.end()};
  }
  std::expected<std::shared_ptr<gpu::Surface>, std::string> create_surface(const gpu::WindowHandle&) override {
    if (surface_failure) return std::unexpected(*surface_failure);
    return surface;
  }
  std::vector<std::shared_ptr<FakeAdapter>> adapters;
  std::shared_ptr<FakeSurface> surface = std::make_shared<FakeSurface>();
  std::optional<std::string> surface_failure;

 private:
  gpu::Backend backend_;
};

}  // namespace zeph_gpu_renderer::test
