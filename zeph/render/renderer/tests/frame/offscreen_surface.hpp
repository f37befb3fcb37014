#pragma once

// Llvmpipe's real adapters behind a surface that draws into a texture of
// ours: whole renderers run surfaceless, with the surface's capabilities
// and acquisition outcomes scripted.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zeph/gpu/instance.hpp"

namespace zeph_gpu_renderer::renderer::test {

namespace gpu = zeph::gpu;

class OffscreenSurface final : public gpu::Surface {
 public:
  gpu::SurfaceCapabilities capabilities(const gpu::Adapter&) override { return script; }
  void configure(const std::shared_ptr<gpu::Device>& device, const gpu::SurfaceConfiguration& configuration) override {
    configured.push_back(configuration);
    texture = device->create_texture({"surface_texture",
                                      {configuration.width, configuration.height},
                                      configuration.format,
                                      1,
                                      gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc |
                                          gpu::TextureUsage::TextureBinding});
  }
  gpu::SurfaceTexture get_current_texture() override {
    auto status = gpu::SurfaceStatus::Success;
    if (!outcomes.empty()) {
      status = outcomes.front();
      outcomes.pop_front();
    }
    if (status == gpu::SurfaceStatus::Success || status == gpu::SurfaceStatus::Suboptimal) return {status, texture};
    return {status, nullptr};
  }
  void present() override { ++presents; }

  gpu::SurfaceCapabilities script{{gpu::TextureFormat::Bgra8Unorm, gpu::TextureFormat::Rgba8Unorm},
                                  {gpu::PresentMode::Fifo, gpu::PresentMode::Immediate},
                                  {gpu::CompositeAlphaMode::Opaque, gpu::CompositeAlphaMode::PreMultiplied},
                                  gpu::TextureUsage::RenderAttachment};
  std::deque<gpu::SurfaceStatus> outcomes;
  std::vector<gpu::SurfaceConfiguration> configured;
  std::shared_ptr<gpu::Texture> texture;
  int presents = 0;
};

// The GLES instance's adapters; every surface is the one offscreen surface.
class OffscreenInstance final : public gpu::Instance {
 public:
  explicit OffscreenInstance(std::shared_ptr<gpu::Instance> real) : real_(std::move(real)) {}
  gpu::Backend backend() const override { return real_->backend(); }
  std::vector<std::shared_ptr<gpu::Adapter>> enumerate_adapters() override { return real_->enumerate_adapters(); }
  std::expected<std::shared_ptr<gpu::Surface>, std::string> create_surface(const gpu::WindowHandle&) override {
    ++surfaces_made;
    if (surface_failure) return std::unexpected(*surface_failure);
    return surface;
  }
  std::shared_ptr<OffscreenSurface> surface = std::make_shared<OffscreenSurface>();
  std::optional<std::string> surface_failure;
  int surfaces_made = 0;

 private:
  std::shared_ptr<gpu::Instance> real_;
};

}  // namespace zeph_gpu_renderer::renderer::test
