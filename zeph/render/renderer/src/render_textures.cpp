#include <algorithm>

#include "zeph_gpu_renderer/renderer/surfaces.hpp"

// The renderer's intermediate targets.
namespace zeph_gpu_renderer::renderer::surfaces {

using zeph::gpu::TextureUsage;

namespace {

RenderTexture create_render_texture(zeph::gpu::Device& device, const char* label, zeph::gpu::TextureFormat format,
                                    std::uint32_t width, std::uint32_t height, std::uint32_t sample_count,
                                    TextureUsage usage) {
  // A texture of no area cannot be made; a 1 × 1 one stands for it.
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  auto texture = device.create_texture({label, {width, height}, format, sample_count, usage});
  auto view = zeph::gpu::create_view(texture, label);
  return {std::move(texture), std::move(view), width, height, format, sample_count, usage};
}

}  // namespace

std::optional<RenderTexture> create_path_msaa(zeph::gpu::Device& device, zeph::gpu::TextureFormat format,
                                              std::uint32_t width, std::uint32_t height, std::uint32_t sample_count) {
  if (sample_count <= 1) return std::nullopt;
  return create_render_texture(device, "path_msaa", format, width, height, sample_count, TextureUsage::RenderAttachment);
}

RenderTexture create_sampled_render_texture(zeph::gpu::Device& device, zeph::gpu::TextureFormat format,
                                            std::uint32_t width, std::uint32_t height) {
  return create_render_texture(device, "sampled_render_texture", format, width, height, 1,
                               TextureUsage::RenderAttachment | TextureUsage::TextureBinding);
}

}  // namespace zeph_gpu_renderer::renderer::surfaces
