#include "program_fixture.hpp"

#include <cmath>

#include "zeph_gpu_renderer/shaders.hpp"

namespace zeph_gpu_renderer::renderer::pipelines::test {

using namespace zeph::gpu;

std::string variant_name(const ::testing::TestParamInfo<Variant>& info) {
  return info.param == Variant::Storage ? "Storage" : "DataTexture";
}

void ProgramTest::SetUp() {
  DeviceTest::SetUp();
  if (HasFatalFailure()) return;
  use_variant(GetParam());
}

void ProgramTest::use_variant(Variant variant) {
  variant_ = variant;
  layouts = create_bind_group_layouts(*device, storage());
  pipelines = make_pipelines(CompositeAlphaMode::Opaque);
}

std::string_view ProgramTest::embedded_entry_point(std::string_view name) const {
  for (const auto& entry : shaders::embedded_entry_points())
    if (entry.name == name && (entry.variant == (storage() ? "storage" : "data_texture") || entry.variant == "both"))
      return entry.glsl_es;
  ADD_FAILURE() << "no entry point " << name;
  return {};
}

Pipelines ProgramTest::make_pipelines(CompositeAlphaMode alpha_mode, bool dual_source, std::uint32_t path_samples) {
  return create_pipelines(*device, TextureFormat::Rgba8Unorm, alpha_mode, path_samples, dual_source, storage(), layouts);
}

std::shared_ptr<Texture> ProgramTest::atlas_texture(TextureFormat format, std::uint32_t width, std::uint32_t height,
                                                    const std::vector<std::byte>& texels) {
  auto texture = device->create_texture(
      {"atlas", {width, height}, format, 1, TextureUsage::CopyDst | TextureUsage::TextureBinding});
  device->queue().write_texture({texture, 0, 0, {width, height}, 0}, texels);
  return texture;
}

std::shared_ptr<Sampler> ProgramTest::nearest_sampler() {
  return device->create_sampler({"nearest"});
}

std::shared_ptr<Sampler> ProgramTest::linear_sampler() {
  return device->create_sampler(
      {"linear", AddressMode::ClampToEdge, AddressMode::ClampToEdge, FilterMode::Linear, FilterMode::Linear});
}

namespace {
// Records of the data-texture variant start this many texels into the texture.
constexpr std::uint32_t base_texel = 3;
}  // namespace

std::shared_ptr<BindGroup> ProgramTest::instance_group(const Draw& draw, std::uint32_t& first_instance,
                                                       std::vector<std::uint32_t>& dynamic_offsets) {
  std::vector<BindGroupEntry> entries;
  InstanceBinding binding;
  if (storage()) {
    // A dummy record first, drawn past with the first instance.
    std::vector<std::byte> bytes(draw.record_size, std::byte{0xee});
    bytes.insert(bytes.end(), draw.records.begin(), draw.records.end());
    binding = BufferBinding{buffer(BufferUsage::Storage, bytes)};
    first_instance = 1;
  } else {
    std::vector<std::byte> words(base_texel * 16, std::byte{0xee});
    words.insert(words.end(), draw.records.begin(), draw.records.end());
    std::size_t texels = (words.size() + 15) / 16;
    std::uint32_t rows = std::uint32_t((texels + DATA_TEXTURE_WIDTH - 1) / DATA_TEXTURE_WIDTH);
    words.resize(std::size_t(rows) * DATA_TEXTURE_WIDTH * 16);
    auto texture = device->create_texture({"instance_data_texture",
                                           {DATA_TEXTURE_WIDTH, rows},
                                           TextureFormat::Rgba32Uint,
                                           1,
                                           TextureUsage::CopyDst | TextureUsage::TextureBinding});
    device->queue().write_texture({texture, 0, 0, {DATA_TEXTURE_WIDTH, rows}, DATA_TEXTURE_WIDTH * 16}, words);
    DataRange range{base_texel, std::uint32_t(draw.records.size() / std::max<std::size_t>(draw.record_size, 1)), 0, 0};
    // The range sits at a dynamic offset, as the renderer's range slots do.
    std::vector<std::byte> ranges(512);
    std::memcpy(ranges.data() + 256, &range, sizeof range);
    binding = DataTextureInstances{create_view(texture),
                                   BufferBinding{buffer(BufferUsage::Uniform, ranges), 0, sizeof(DataRange)}};
    dynamic_offsets.push_back(256);
    first_instance = 0;
  }
  if (draw.texture) return textured_instances_bind_group(*device, layouts, draw.layout, binding, draw.texture, draw.sampler);
  if (const auto* in_buffer = std::get_if<BufferBinding>(&binding)) {
    entries.push_back({0, *in_buffer});
  } else {
    const auto& data = std::get<DataTextureInstances>(binding);
    entries.push_back({0, data.data_texture});
    entries.push_back({4, data.data_range});
  }
  return device->create_bind_group({"instances", layouts.of(draw.layout), std::move(entries)});
}

std::vector<Pixel> ProgramTest::render(std::uint32_t width, std::uint32_t height, const std::vector<Draw>& draws,
                                       bool premultiplied_alpha, std::optional<FontRasterizationUniforms> font,
                                       std::shared_ptr<Texture> into) {
  auto texture = into ? into : target(width, height);
  GlobalUniforms globals{{float(width), float(height)},
                         premultiplied_alpha ? ShaderBool::Enabled : ShaderBool::Disabled, 0};
  auto rasterization = font.value_or(font_rasterization_uniforms(nullptr, nullptr, nullptr));
  auto globals_buffer = buffer(BufferUsage::Uniform, std::as_bytes(std::span(&globals, 1)));
  auto font_buffer = buffer(BufferUsage::Uniform, std::as_bytes(std::span(&rasterization, 1)));
  auto globals_group = device->create_bind_group(
      {"globals", layouts.globals, {{0, BufferBinding{globals_buffer}}, {1, BufferBinding{font_buffer}}}});
  auto encoder = device->create_command_encoder("programs");
  {
    auto pass = encoder.begin_render_pass({"programs", {create_view(texture), nullptr, Color{0, 0, 0, 0}}});
    pass.set_bind_group(0, globals_group);
    for (const auto& draw : draws) {
      if (draw.group) {
        pass.set_pipeline(draw.pipeline);
        pass.set_bind_group(1, draw.group, draw.dynamic_offsets);
        pass.draw(draw.vertex_count, 1, 0, 0);
        continue;
      }
      std::uint32_t first = 0;
      std::vector<std::uint32_t> offsets;
      auto group = instance_group(draw, first, offsets);
      pass.set_pipeline(draw.pipeline);
      pass.set_bind_group(1, group, offsets);
      auto count = std::uint32_t(draw.records.size() / draw.record_size);
      if (draw.one_vertex_per_record)
        pass.draw(count, 1, storage() ? first : 0, 0);
      else
        pass.draw(draw.vertex_count, count, 0, first);
    }
  }
  std::vector<CommandBuffer> buffers;
  buffers.push_back(encoder.finish());
  device->queue().submit(std::move(buffers));
  return pixels(texture);
}

void ProgramTest::render_resolved(std::uint32_t width, std::uint32_t height, const Draw& draw,
                                  const std::shared_ptr<Texture>& multisampled, const std::shared_ptr<Texture>& resolved) {
  GlobalUniforms globals{{float(width), float(height)}, ShaderBool::Disabled, 0};
  auto rasterization = font_rasterization_uniforms(nullptr, nullptr, nullptr);
  auto globals_group = device->create_bind_group(
      {"globals",
       layouts.globals,
       {{0, BufferBinding{buffer(BufferUsage::Uniform, std::as_bytes(std::span(&globals, 1)))}},
        {1, BufferBinding{buffer(BufferUsage::Uniform, std::as_bytes(std::span(&rasterization, 1)))}}}});
  std::uint32_t first = 0;
  std::vector<std::uint32_t> offsets;
  auto group = instance_group(draw, first, offsets);
  auto encoder = device->create_command_encoder("resolved");
  {
    auto pass = encoder.begin_render_pass(
        {"resolved", {create_view(multisampled), create_view(resolved), Color{0, 0, 0, 0}}});
    pass.set_bind_group(0, globals_group);
    pass.set_pipeline(draw.pipeline);
    pass.set_bind_group(1, group, offsets);
    auto count = std::uint32_t(draw.records.size() / draw.record_size);
    if (draw.one_vertex_per_record)
      pass.draw(count, 1, storage() ? first : 0, 0);
    else
      pass.draw(draw.vertex_count, count, 0, first);
  }
  std::vector<CommandBuffer> buffers;
  buffers.push_back(encoder.finish());
  device->queue().submit(std::move(buffers));
}

Pixel to_pixel(const std::array<double, 4>& value) {
  auto channel = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
  return {channel(value[0]), channel(value[1]), channel(value[2]), channel(value[3])};
}

::testing::AssertionResult near_reference(const Pixel& actual, const std::array<double, 4>& expected, int tolerance) {
  const int channels[4] = {actual.r, actual.g, actual.b, actual.a};
  for (int i = 0; i < 4; ++i) {
    double wanted = std::clamp(expected[i], 0.0, 1.0) * 255.0;
    if (std::abs(channels[i] - wanted) > tolerance + 1e-6)
      return ::testing::AssertionFailure() << actual << " is not within " << tolerance << "/255 of (" << expected[0] * 255
                                           << ", " << expected[1] * 255 << ", " << expected[2] * 255 << ", "
                                           << expected[3] * 255 << ")";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace zeph_gpu_renderer::renderer::pipelines::test
