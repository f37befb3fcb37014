#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "foundation/panic.hpp"
#include "zeph/gpu/format_text.hpp"
#include "zeph_gpu_renderer/renderer/pipelines.hpp"

// The bind groups over the textured instance layouts and the blur layout.
namespace zeph_gpu_renderer::renderer::pipelines {

using namespace zeph::gpu;

std::shared_ptr<BindGroup> textured_instances_bind_group(Device& device, const BindGroupLayouts& layouts,
                                                         LayoutKind kind, const InstanceBinding& instances,
                                                         const std::shared_ptr<TextureView>& texture,
                                                         const std::shared_ptr<Sampler>& sampler) {
  if (kind != LayoutKind::MonochromeSprites && kind != LayoutKind::SubpixelSprites &&
      kind != LayoutKind::TexturedInstances)
    foundation::fatal(format("{} does not use a textured instance layout", layout_kind_name(kind)));
  std::vector<BindGroupEntry> entries;
  if (const auto* storage = std::get_if<BufferBinding>(&instances)) {
    entries.push_back({0, *storage});
  } else {
    const auto& data = std::get<DataTextureInstances>(instances);
    entries.push_back({0, data.data_texture});
  }
  entries.push_back({1, texture});
  entries.push_back({2, sampler});
  if (const auto* data = std::get_if<DataTextureInstances>(&instances)) entries.push_back({4, data->data_range});
  return device.create_bind_group({"textured_instances", layouts.of(kind), std::move(entries)});
}

std::shared_ptr<BindGroup> BlurBindGroups::get(Device& device, const BindGroupLayouts& layouts,
                                               const BlurBindGroupParameters& parameters,
                                               std::uint64_t intermediate_targets_identity) {
  if (identity_ != intermediate_targets_identity) {
    cache_.clear();
    identity_ = intermediate_targets_identity;
  }
  auto key = std::make_tuple(parameters.uniforms->id(), parameters.source->id(), parameters.sampler->id());
  if (auto found = cache_.find(key); found != cache_.end()) return found->second;
  auto group = device.create_bind_group({"blur",
                                         layouts.blur,
                                         {{0, BufferBinding{parameters.uniforms, 0, sizeof(BlurUniforms)}},
                                          {1, parameters.source},
                                          {2, parameters.sampler}}});
  cache_.emplace(key, group);
  return group;
}

}  // namespace zeph_gpu_renderer::renderer::pipelines
