#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Plain records and enumerations of the GPU interface. The object model is
// the usual one of a modern GPU interface (instance, adapter, device, queue,
// encoders, passes); the backends implement the objects in objects.hpp.
namespace zeph::gpu {

// Bit sets over a scoped enumeration: `a | b`, `a & b`, `contains(set, flags)`.
#define ZEPH_GPU_FLAGS(Type)                                                                              \
  constexpr Type operator|(Type a, Type b) { return Type(std::uint64_t(a) | std::uint64_t(b)); }          \
  constexpr Type operator&(Type a, Type b) { return Type(std::uint64_t(a) & std::uint64_t(b)); }          \
  constexpr Type operator~(Type a) { return Type(~std::uint64_t(a)); }                                    \
  constexpr bool contains(Type set, Type flags) { return (std::uint64_t(set) & std::uint64_t(flags)) == std::uint64_t(flags); } \
  constexpr bool any(Type set) { return std::uint64_t(set) != 0; }

enum class Backend : std::uint8_t { Vulkan, Gl };
std::string_view backend_name(Backend backend);  // "Vulkan", "Gl"

enum class DeviceType : std::uint8_t { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };
std::string_view device_type_name(DeviceType type);  // "IntegratedGpu", "Cpu", ...

struct AdapterInfo {
  std::string name;
  std::uint32_t vendor = 0;
  std::uint32_t device = 0;
  DeviceType device_type = DeviceType::Other;
  std::string driver;
  std::string driver_info;
  Backend backend = Backend::Gl;
};

enum class Feature : std::uint64_t { None = 0, DualSourceBlending = 1 << 0 };
ZEPH_GPU_FLAGS(Feature)
// "DUAL_SOURCE_BLENDING | ..." or "(empty)".
std::string feature_names(Feature features);

// Which shader stages may read storage buffers; GLES 3.1 only promises the
// compute stage, so vertex and fragment support are reported separately.
struct StorageStages {
  bool vertex = true;
  bool fragment = true;
};

struct Limits {
  std::uint32_t max_texture_dimension_2d = 8192;
  std::uint32_t max_bind_groups = 4;
  std::uint32_t max_bindings_per_bind_group = 8;
  std::uint32_t max_dynamic_uniform_buffers_per_pipeline_layout = 8;
  std::uint32_t max_dynamic_storage_buffers_per_pipeline_layout = 4;
  std::uint32_t max_sampled_textures_per_shader_stage = 16;
  std::uint32_t max_samplers_per_shader_stage = 16;
  std::uint32_t max_storage_buffers_per_shader_stage = 8;
  std::uint32_t max_uniform_buffers_per_shader_stage = 12;
  std::uint64_t max_uniform_buffer_binding_size = 64 << 10;
  std::uint64_t max_storage_buffer_binding_size = 128 << 20;
  std::uint32_t min_uniform_buffer_offset_alignment = 256;
  std::uint32_t min_storage_buffer_offset_alignment = 256;
  std::uint64_t max_buffer_size = 256 << 20;
  std::uint32_t max_color_attachments = 8;
  std::uint32_t max_compute_workgroup_storage_size = 16384;
  std::uint32_t max_compute_invocations_per_workgroup = 256;
  std::uint32_t max_compute_workgroup_size_x = 256;
  std::uint32_t max_compute_workgroup_size_y = 256;
  std::uint32_t max_compute_workgroup_size_z = 64;
  std::uint32_t max_compute_workgroups_per_dimension = 65535;

  // The values every conforming adapter offers.
  static Limits portable_baseline() { return {}; }
  // Storage buffers and compute zeroed: for adapters that cannot read
  // storage buffers in the render stages.
  Limits without_storage_and_compute() const;
  // The first limit of `requested` that this set does not allow, as
  // "Limit 'NAME' value V is better than allowed A"; nothing when all fit.
  std::optional<std::string> first_unsupported(const Limits& requested) const;
  // Each limit raised (or, for alignments, lowered) to the better of both.
  Limits raised_by(const Limits& other) const;
  bool operator==(const Limits&) const = default;
};

enum class TextureFormat : std::uint8_t { R8Unorm, Rg8Unorm, Rgba8Unorm, Rgba8UnormSrgb, Bgra8Unorm, Rgba32Uint };
std::string_view format_name(TextureFormat format);
std::uint32_t bytes_per_texel(TextureFormat format);
bool is_srgb(TextureFormat format);

enum class TextureUsage : std::uint64_t {
  None = 0,
  CopySrc = 1 << 0,
  CopyDst = 1 << 1,
  TextureBinding = 1 << 2,
  StorageBinding = 1 << 3,
  RenderAttachment = 1 << 4,
};
ZEPH_GPU_FLAGS(TextureUsage)
// "COPY_DST | TEXTURE_BINDING" or "(empty)".
std::string usage_names(TextureUsage usages);

struct TextureFormatFeatures {
  TextureUsage allowed_usages = TextureUsage::None;
  std::uint32_t sample_counts = 1;  // bit n set: 2^n samples allowed
  bool filterable = false;
  bool blendable = false;
  bool supports_sample_count(std::uint32_t count) const { return count != 0 && (sample_counts & count) == count; }
};

enum class BufferUsage : std::uint64_t {
  None = 0,
  MapRead = 1 << 0,
  MapWrite = 1 << 1,
  CopySrc = 1 << 2,
  CopyDst = 1 << 3,
  Index = 1 << 4,
  Vertex = 1 << 5,
  Uniform = 1 << 6,
  Storage = 1 << 7,
};
ZEPH_GPU_FLAGS(BufferUsage)

enum class ShaderStage : std::uint64_t { None = 0, Vertex = 1 << 0, Fragment = 1 << 1 };
ZEPH_GPU_FLAGS(ShaderStage)

enum class ColorWrites : std::uint64_t { None = 0, Red = 1, Green = 2, Blue = 4, Alpha = 8, Color = 7, All = 15 };
ZEPH_GPU_FLAGS(ColorWrites)

enum class PresentMode : std::uint8_t { AutoVsync, AutoNoVsync, Fifo, FifoRelaxed, Immediate, Mailbox };
enum class CompositeAlphaMode : std::uint8_t { Auto, Opaque, PreMultiplied, PostMultiplied, Inherit };
std::string_view alpha_mode_name(CompositeAlphaMode mode);

struct Color {
  double r = 0, g = 0, b = 0, a = 0;
};

struct Extent {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
};

// ----- errors -----------------------------------------------------------------

enum class ErrorKind : std::uint8_t { Validation, OutOfMemory, Internal };

struct Error {
  ErrorKind kind = ErrorKind::Validation;
  std::string message;  // for OutOfMemory: "Out of Memory"
};

enum class ErrorFilter : std::uint8_t { Validation, OutOfMemory, Internal };

enum class DeviceLostReason : std::uint8_t { Unknown, Destroyed };

// ----- descriptors ------------------------------------------------------------

struct TextureDescriptor {
  std::string label;
  Extent size;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::uint32_t sample_count = 1;
  TextureUsage usage = TextureUsage::None;
};

struct BufferDescriptor {
  std::string label;
  std::uint64_t size = 0;
  BufferUsage usage = BufferUsage::None;
  bool mapped_at_creation = false;
};

enum class FilterMode : std::uint8_t { Nearest, Linear };
enum class AddressMode : std::uint8_t { ClampToEdge, Repeat, MirrorRepeat };

struct SamplerDescriptor {
  std::string label;
  AddressMode address_mode_u = AddressMode::ClampToEdge;
  AddressMode address_mode_v = AddressMode::ClampToEdge;
  FilterMode mag_filter = FilterMode::Nearest;
  FilterMode min_filter = FilterMode::Nearest;
};

enum class BindingKind : std::uint8_t { UniformBuffer, StorageBuffer, Texture, Sampler };
enum class TextureSampleType : std::uint8_t { Float, UnfilterableFloat, Uint, Sint };

struct BindGroupLayoutEntry {
  std::uint32_t binding = 0;
  ShaderStage visibility = ShaderStage::Vertex | ShaderStage::Fragment;
  BindingKind kind = BindingKind::UniformBuffer;
  bool has_dynamic_offset = false;                       // buffers
  bool read_only = true;                                 // storage buffers
  std::uint64_t min_binding_size = 0;                    // buffers, 0: any
  TextureSampleType sample_type = TextureSampleType::Float;  // textures
  bool filtering = true;                                 // samplers
  bool operator==(const BindGroupLayoutEntry&) const = default;
};

struct BindGroupLayoutDescriptor {
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;
};

enum class ShaderStageKind : std::uint8_t { Vertex, Fragment };

// One entry point of a module, with its source for the backend: GLSL ES
// 3.10 with one `main` per entry point.
struct EntryPoint {
  std::string name;
  ShaderStageKind stage = ShaderStageKind::Vertex;
  std::string glsl_es;
};

// GLSL samples a texture through a combined sampler: the texture's unit
// (from the binding table) gets this sampler bound whenever the pipeline
// draws. Textures without a pair are read with texelFetch only.
struct TextureSamplerPair {
  std::uint32_t texture_group = 0, texture_binding = 0;
  std::uint32_t sampler_group = 0, sampler_binding = 0;
};

struct ShaderModuleDescriptor {
  std::string label;
  std::vector<EntryPoint> entry_points;
  std::vector<TextureSamplerPair> texture_sampler_pairs;
};

enum class BlendFactor : std::uint8_t {
  Zero, One, Src, OneMinusSrc, SrcAlpha, OneMinusSrcAlpha, Dst, OneMinusDst, DstAlpha, OneMinusDstAlpha,
  Src1, OneMinusSrc1, Src1Alpha, OneMinusSrc1Alpha,
};
enum class BlendOperation : std::uint8_t { Add, Subtract, ReverseSubtract, Min, Max };

struct BlendComponent {
  BlendFactor src_factor = BlendFactor::One;
  BlendFactor dst_factor = BlendFactor::Zero;
  BlendOperation operation = BlendOperation::Add;
  bool uses_dual_source() const;
  bool operator==(const BlendComponent&) const = default;
};

struct BlendState {
  BlendComponent color;
  BlendComponent alpha;
  static BlendState replace() { return {}; }
  // color = src × src.a + (1 − src.a) × dst; alpha = src.a + (1 − src.a) × dst.a
  static BlendState alpha_blending();
  // color and alpha: src + (1 − src.a) × dst
  static BlendState premultiplied_alpha_blending();
  bool operator==(const BlendState&) const = default;
};

struct ColorTargetState {
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::optional<BlendState> blend;
  ColorWrites write_mask = ColorWrites::All;
};

enum class PrimitiveTopology : std::uint8_t { TriangleList, TriangleStrip };

}  // namespace zeph::gpu
