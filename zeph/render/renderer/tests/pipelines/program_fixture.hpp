#pragma once

// Drawing the renderer's programs offscreen on llvmpipe: the device of the
// GLES tests, the pipelines of either instance variant, and helpers that
// upload records the way each variant reads them.

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gpu_test_support.hpp"
#include "reference.hpp"
#include "zeph_gpu_renderer/renderer/pipelines.hpp"

namespace zeph_gpu_renderer::renderer::pipelines::test {

enum class Variant { Storage, DataTexture };
std::string variant_name(const ::testing::TestParamInfo<Variant>& info);

using Pixel = zeph::gpu::test::Pixel;

// What one draw call binds beyond the globals and the instances.
struct Draw {
  std::shared_ptr<zeph::gpu::RenderPipeline> pipeline;
  LayoutKind layout = LayoutKind::Instances;
  std::uint32_t vertex_count = 4;
  // Records, as raw bytes, and their size: one instance each (or one vertex
  // each, for path rasterization).
  std::vector<std::byte> records;
  std::size_t record_size = 0;
  bool one_vertex_per_record = false;
  std::shared_ptr<zeph::gpu::TextureView> texture;
  std::shared_ptr<zeph::gpu::Sampler> sampler;
  // A ready group 1 (surfaces, blur): drawn as one strip or triangle with these offsets.
  std::shared_ptr<zeph::gpu::BindGroup> group;
  std::vector<std::uint32_t> dynamic_offsets;
};

template <typename Record>
Draw records_draw(std::shared_ptr<zeph::gpu::RenderPipeline> pipeline, const std::vector<Record>& records,
                  LayoutKind layout = LayoutKind::Instances) {
  Draw draw;
  draw.pipeline = std::move(pipeline);
  draw.layout = layout;
  draw.record_size = sizeof(Record);
  auto bytes = std::as_bytes(std::span(records));
  draw.records.assign(bytes.begin(), bytes.end());
  return draw;
}

class ProgramTest : public zeph::gpu::test::DeviceTest, public ::testing::WithParamInterface<Variant> {
 protected:
  void SetUp() override;

  bool storage() const { return variant_ == Variant::Storage; }
  // Layouts and pipelines of the other variant, for tests that draw both.
  void use_variant(Variant variant);
  // The generated GLSL ES of an entry point of this variant's main module.
  std::string_view embedded_entry_point(std::string_view name) const;
  // Pipelines for this variant with the given alpha mode.
  Pipelines make_pipelines(zeph::gpu::CompositeAlphaMode alpha_mode, bool dual_source = true,
                           std::uint32_t path_samples = 4);
  // A sampled texture filled with `texels`, rows top first.
  std::shared_ptr<zeph::gpu::Texture> atlas_texture(zeph::gpu::TextureFormat format, std::uint32_t width,
                                                    std::uint32_t height, const std::vector<std::byte>& texels);
  std::shared_ptr<zeph::gpu::Sampler> nearest_sampler();
  std::shared_ptr<zeph::gpu::Sampler> linear_sampler();
  // One draw into a multisampled texture, resolved into `resolved`.
  void render_resolved(std::uint32_t width, std::uint32_t height, const Draw& draw,
                       const std::shared_ptr<zeph::gpu::Texture>& multisampled,
                       const std::shared_ptr<zeph::gpu::Texture>& resolved);

  // Draws into a cleared target and reads it back. The records are placed
  // after a leading dummy record (storage: drawn from first instance 1) or
  // at a non-zero base texel (data texture), so the shaders' indexing is
  // exercised.
  std::vector<Pixel> render(std::uint32_t width, std::uint32_t height, const std::vector<Draw>& draws,
                            bool premultiplied_alpha = false,
                            std::optional<FontRasterizationUniforms> font = std::nullopt,
                            std::shared_ptr<zeph::gpu::Texture> into = nullptr);

  std::shared_ptr<zeph::gpu::BindGroup> instance_group(const Draw& draw, std::uint32_t& first_instance,
                                                       std::vector<std::uint32_t>& dynamic_offsets);

  Variant variant_ = Variant::Storage;
  BindGroupLayouts layouts;
  Pipelines pipelines;
};

// Expected 8-bit pixel from reference values in 0..1.
Pixel to_pixel(const std::array<double, 4>& value);
// Every channel within `tolerance` of the reference.
::testing::AssertionResult near_reference(const Pixel& actual, const std::array<double, 4>& expected,
                                          int tolerance = 1);

}  // namespace zeph_gpu_renderer::renderer::pipelines::test
