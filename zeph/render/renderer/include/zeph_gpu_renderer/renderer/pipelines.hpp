#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <variant>

#include "zeph/gpu/objects.hpp"
#include "zeph/scene/records.hpp"

namespace zeph::gpu {
class Adapter;
}

// The renderer's shader programs and render pipelines: the uniform and
// binding layouts the shaders read, the font rasterization parameters, the
// pipelines of every primitive kind, and the bind groups over the textured
// and blur layouts. Its log records use the target
// `zeph_gpu_renderer::renderer::pipelines`.
namespace zeph_gpu_renderer::renderer::pipelines {

inline constexpr std::string_view log_target = "zeph_gpu_renderer::renderer::pipelines";

// ----- enumerations (u32 in the shaders) ---------------------------------------

enum class ShaderBool : std::uint32_t { Disabled = 0, Enabled = 1 };
enum class SurfaceColorFormat : std::uint32_t { Rgba = 0, Yuv = 1 };
enum class BlurCompositeClip : std::uint32_t { None = 0, RoundedBounds = 1 };
enum class DownsampleMode : std::uint32_t { Copy = 0, HalfResolution = 1 };

// Instance records of the data-texture variant are packed 1024 texels of four
// 32-bit words per row.
inline constexpr std::uint32_t DATA_TEXTURE_WIDTH = 1024;

// ----- uniform records --------------------------------------------------------------

struct GlobalUniforms {
  float viewport_size[2] = {0.0f, 0.0f};
  ShaderBool premultiplied_alpha = ShaderBool::Disabled;
  std::uint32_t padding = 0;
};
static_assert(sizeof(GlobalUniforms) == 16);

struct FontRasterizationUniforms {
  std::array<float, 4> gamma_ratios = {0.0f, 0.0f, 0.0f, 0.0f};
  float grayscale_enhanced_contrast = 1.0f;
  float subpixel_enhanced_contrast = 0.5f;
  ShaderBool uses_blue_green_red_subpixel_order = ShaderBool::Disabled;
  std::uint32_t padding = 0;
  friend bool operator==(const FontRasterizationUniforms&, const FontRasterizationUniforms&) = default;
};
static_assert(sizeof(FontRasterizationUniforms) == 32);

struct BlurUniforms {
  zeph::scene::Bounds bounds;
  zeph::scene::Bounds content_mask;
  zeph::scene::Corners corner_radii;
  // In texture coordinates per sample distance.
  float direction[2] = {0.0f, 0.0f};
  float standard_deviation = 0.0f;
  float opacity = 1.0f;
  std::uint32_t sample_count = 0;
  float sample_step = 1.0f;
  BlurCompositeClip composite_clip = BlurCompositeClip::None;
  DownsampleMode downsample_mode = DownsampleMode::Copy;
  float source_size[2] = {0.0f, 0.0f};
  float target_size[2] = {0.0f, 0.0f};
  float corner_smoothing = 0.0f;
  std::uint32_t padding0 = 0, padding1 = 0, padding2 = 0;
};
static_assert(sizeof(BlurUniforms) == 112);

struct SurfaceUniforms {
  zeph::scene::Bounds bounds;
  zeph::scene::ContentMask content_mask;
  SurfaceColorFormat color_format = SurfaceColorFormat::Rgba;
  float opacity = 1.0f;
  std::uint32_t padding0 = 0, padding1 = 0, padding2 = 0, padding3 = 0, padding4 = 0, padding5 = 0;
};
static_assert(sizeof(SurfaceUniforms) == 80);

struct DataRange {
  std::uint32_t base_texel = 0;
  std::uint32_t element_count = 0;
  std::uint32_t padding0 = 0, padding1 = 0;
};
static_assert(sizeof(DataRange) == 16);

// ----- records the frame encoder makes from paths ---------------------------------

// One corner of a path triangle.
struct PathRasterizationVertex {
  zeph::scene::Point xy_position;
  // The vertex's curve coordinates; (0, 1) everywhere fills the triangle.
  zeph::scene::Point curve_position;
  zeph::scene::Background color;
  // Nothing of the path is drawn outside it; the paint is laid over it.
  zeph::scene::Bounds bounds;
};
static_assert(sizeof(PathRasterizationVertex) == 104);

struct PathSprite {
  zeph::scene::Bounds bounds;
};
static_assert(sizeof(PathSprite) == 16);

// Record sizes in 32-bit words, as the shaders index them.
inline constexpr std::uint32_t record_words(std::size_t bytes) { return std::uint32_t(bytes / 4); }

// ----- font rasterization --------------------------------------------------------------

struct FontRasterizationParameters {
  std::uint32_t path_sample_count = 1;
  FontRasterizationUniforms uniforms;
};

// The gamma and contrast values from their environment variables
// (`QIV_FONTS_GAMMA`, `QIV_FONTS_GRAYSCALE_ENHANCED_CONTRAST`,
// `QIV_FONTS_SUBPIXEL_ENHANCED_CONTRAST`), given raw; null when unset.
FontRasterizationUniforms font_rasterization_uniforms(const char* gamma, const char* grayscale_contrast,
                                                      const char* subpixel_contrast);
// 4, 2 or 1: the most samples up to 4 the adapter offers for the path texture format.
std::uint32_t path_sample_count(const zeph::gpu::Adapter& adapter, zeph::gpu::TextureFormat path_texture_format);
// Both, reading the environment.
FontRasterizationParameters font_rasterization_parameters(const zeph::gpu::Adapter& adapter,
                                                          zeph::gpu::TextureFormat path_texture_format);

// ----- layouts ---------------------------------------------------------------------------

enum class LayoutKind : std::uint8_t { Instances, MonochromeSprites, SubpixelSprites, TexturedInstances, Surfaces, Blur };
std::string_view layout_kind_name(LayoutKind kind);  // "Instances", ...

struct BindGroupLayouts {
  bool instance_storage_buffers = true;
  std::shared_ptr<zeph::gpu::BindGroupLayout> globals;
  std::shared_ptr<zeph::gpu::BindGroupLayout> instances;
  std::shared_ptr<zeph::gpu::BindGroupLayout> monochrome_sprites;
  std::shared_ptr<zeph::gpu::BindGroupLayout> subpixel_sprites;
  std::shared_ptr<zeph::gpu::BindGroupLayout> textured_instances;
  std::shared_ptr<zeph::gpu::BindGroupLayout> surfaces;
  std::shared_ptr<zeph::gpu::BindGroupLayout> blur;
  const std::shared_ptr<zeph::gpu::BindGroupLayout>& of(LayoutKind kind) const;
};

// The group layouts of either variant: instances in a read-only storage
// buffer, or in an unsigned-integer data texture with the `DataRange`
// uniform (dynamic offset) at binding 4.
BindGroupLayouts create_bind_group_layouts(zeph::gpu::Device& device, bool instance_storage_buffers);

// ----- pipelines ---------------------------------------------------------------------------

struct PipelineLayouts {
  std::shared_ptr<zeph::gpu::PipelineLayout> instance;
  std::shared_ptr<zeph::gpu::PipelineLayout> monochrome;
  std::shared_ptr<zeph::gpu::PipelineLayout> subpixel;
  std::shared_ptr<zeph::gpu::PipelineLayout> textured;
  std::shared_ptr<zeph::gpu::PipelineLayout> surface;
  std::shared_ptr<zeph::gpu::PipelineLayout> blur;
};

// Every pipeline; "subpixel_sprites" is null without the subpixel module.
struct Pipelines {
  std::shared_ptr<zeph::gpu::ShaderModule> main_module;
  std::shared_ptr<zeph::gpu::ShaderModule> subpixel_module;
  PipelineLayouts layouts;
  std::shared_ptr<zeph::gpu::RenderPipeline> quads;
  std::shared_ptr<zeph::gpu::RenderPipeline> shadows;
  std::shared_ptr<zeph::gpu::RenderPipeline> path_rasterization;
  std::shared_ptr<zeph::gpu::RenderPipeline> paths;
  std::shared_ptr<zeph::gpu::RenderPipeline> underlines;
  std::shared_ptr<zeph::gpu::RenderPipeline> monochrome_sprites;
  std::shared_ptr<zeph::gpu::RenderPipeline> subpixel_sprites;
  std::shared_ptr<zeph::gpu::RenderPipeline> polychrome_sprites;
  std::shared_ptr<zeph::gpu::RenderPipeline> surfaces;
  std::shared_ptr<zeph::gpu::RenderPipeline> blur_downsample;
  std::shared_ptr<zeph::gpu::RenderPipeline> blur;
  std::shared_ptr<zeph::gpu::RenderPipeline> blur_composite;
};

// Compiles the shader modules and creates the pipeline layouts and pipelines.
// Failures reach the device's error scopes or its uncaptured-error handler.
Pipelines create_pipelines(zeph::gpu::Device& device, zeph::gpu::TextureFormat target_format,
                           zeph::gpu::CompositeAlphaMode alpha_mode, std::uint32_t path_sample_count,
                           bool dual_source_requested, bool instance_storage_buffers,
                           const BindGroupLayouts& bind_group_layouts);

// ----- bind groups ---------------------------------------------------------------------------

// Where a draw's instance records are: the storage buffer, or the data
// texture with the uniform buffer range holding its `DataRange`.
struct DataTextureInstances {
  std::shared_ptr<zeph::gpu::TextureView> data_texture;
  zeph::gpu::BufferBinding data_range;
};
using InstanceBinding = std::variant<zeph::gpu::BufferBinding, DataTextureInstances>;

// The "textured_instances" bind group of a monochrome, subpixel or textured
// layout: the instances at binding 0 (and 4), the texture and its sampler at
// 1 and 2. Any other layout kind is a programming error that stops the
// process with "<kind> does not use a textured instance layout".
std::shared_ptr<zeph::gpu::BindGroup> textured_instances_bind_group(zeph::gpu::Device& device,
                                                                    const BindGroupLayouts& layouts, LayoutKind kind,
                                                                    const InstanceBinding& instances,
                                                                    const std::shared_ptr<zeph::gpu::TextureView>& texture,
                                                                    const std::shared_ptr<zeph::gpu::Sampler>& sampler);

struct BlurBindGroupParameters {
  // The filter uniform buffer; the group covers 112 bytes of it, placed by
  // the draw's dynamic offset.
  std::shared_ptr<zeph::gpu::Buffer> uniforms;
  std::shared_ptr<zeph::gpu::TextureView> source;
  std::shared_ptr<zeph::gpu::Sampler> sampler;
};

// The "blur" bind groups, cached by their parameters. The renderer's
// intermediate targets are replaced as a set (a resize, an escalation), so
// the whole cache goes whenever the identity of that set changes.
class BlurBindGroups {
 public:
  std::shared_ptr<zeph::gpu::BindGroup> get(zeph::gpu::Device& device, const BindGroupLayouts& layouts,
                                            const BlurBindGroupParameters& parameters,
                                            std::uint64_t intermediate_targets_identity);
  std::size_t size() const { return cache_.size(); }
  // Drops every group; the table keeps its buckets for the next frames.
  void clear() { cache_.clear(); }
  std::size_t bucket_count() const { return cache_.bucket_count(); }

 private:
  struct KeyHash {
    std::size_t operator()(const std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>& key) const {
      auto [a, b, c] = key;
      return std::size_t((a * 0x9e3779b97f4a7c15ULL) ^ (b * 0xc2b2ae3d27d4eb4fULL) ^ (c + (a << 6) + (b >> 2)));
    }
  };
  std::optional<std::uint64_t> identity_;
  std::unordered_map<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>, std::shared_ptr<zeph::gpu::BindGroup>,
                     KeyHash>
      cache_;
};

// The blend states of the pipeline table.
zeph::gpu::BlendState standard_blend(zeph::gpu::CompositeAlphaMode alpha_mode);
zeph::gpu::BlendState premultiplied_blend();
zeph::gpu::BlendState dual_source_blend();

}  // namespace zeph_gpu_renderer::renderer::pipelines
