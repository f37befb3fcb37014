#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gpu_test_support.hpp"
#include "log_lines.hpp"
#include "zeph/gpu/objects.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph_gpu_renderer/renderer/buffers.hpp"

namespace zeph_gpu_renderer::renderer::buffers {
namespace {

using zeph::gpu::Device;
using zeph::scene::IndexRange;
using zeph::scene::RenderPlan;

using test::log_lines;
using test::logged;

// Records whose every 32-bit word says which batch, record and word it is.
template <typename Record>
std::vector<Record> marked(std::size_t count, std::uint32_t batch) {
  static_assert(sizeof(Record) % 4 == 0);
  std::vector<Record> records(count);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t w = 0; w < sizeof(Record) / 4; ++w) {
      const std::uint32_t word = (batch << 24) | (std::uint32_t(i) << 8) | std::uint32_t(w);
      std::memcpy(reinterpret_cast<std::byte*>(&records[i]) + w * 4, &word, 4);
    }
  }
  return records;
}

class BuffersTest : public zeph::gpu::test::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    test::capture_log();
  }

  // A device with some limits lowered through the backend's capability override.
  std::shared_ptr<Device> lowered(const std::function<void(zeph::gpu::Limits&)>& lower) {
    auto limits = adapter->limits();
    lower(limits);
    auto created = zeph::gpu::gles::create_instance({{.limits = limits}});
    EXPECT_TRUE(created);
    lowered_instances.push_back(*created);
    auto lowered_adapter = created.value()->enumerate_adapters().front();
    auto made = lowered_adapter->request_device({"lowered", lowered_adapter->features(), lowered_adapter->limits()});
    EXPECT_TRUE(made);
    return *made;
  }

  void submit(zeph::gpu::CommandEncoder& encoder, Device& on) {
    std::vector<zeph::gpu::CommandBuffer> buffers;
    buffers.push_back(encoder.finish());
    on.queue().submit(std::move(buffers));
  }

  std::vector<std::shared_ptr<zeph::gpu::Instance>> lowered_instances;
};

std::uint32_t word_at(const std::vector<std::byte>& bytes, std::size_t index) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes.data() + index * 4, 4);
  return word;
}

// The frame's batches in plan order, as the frame encoder pushes them.
struct Batches {
  RenderPlan plan;
  std::size_t shadows = 0, quads = 0, underlines = 0, monochrome = 0, subpixel = 0, polychrome = 0;

  void add_shadows(std::size_t n) { plan.steps.push_back(zeph::scene::ShadowsStep{false, {shadows, shadows += n}}); }
  void add_quads(std::size_t n) { plan.steps.push_back(zeph::scene::QuadsStep{false, {quads, quads += n}}); }
  void add_underlines(std::size_t n) { plan.steps.push_back(zeph::scene::UnderlinesStep{{underlines, underlines += n}}); }
  void add_monochrome(std::size_t n) {
    plan.steps.push_back(zeph::scene::MonochromeSpritesStep{{monochrome, monochrome += n}, {}});
  }
  void add_subpixel(std::size_t n) {
    plan.steps.push_back(zeph::scene::SubpixelSpritesStep{{subpixel, subpixel += n}, {}});
  }
  void add_polychrome(std::size_t n) {
    plan.steps.push_back(zeph::scene::PolychromeSpritesStep{false, {polychrome, polychrome += n}, {}});
  }
  void add_paths(std::size_t vertices, std::size_t sprites) {
    plan.steps.push_back(zeph::scene::PathsStep{vertices, sprites, {0, 1}});
  }

  // Pushes every batch of the plan; false at the first push without room.
  bool push_all(InstanceArena& arena, std::vector<InstanceRange>* ranges = nullptr) const {
    bool fits = true;
    std::uint32_t batch = 0;
    auto take = [&](std::optional<InstanceRange> range) {
      ++batch;
      if (!range) fits = false;
      if (range && ranges) ranges->push_back(*range);
    };
    for (const auto& step : plan.steps) {
      if (!fits) break;
      std::visit(
          [&](const auto& s) {
            using Step = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<Step, zeph::scene::ShadowsStep>) {
              take(arena.push(std::span<const zeph::scene::Shadow>(marked<zeph::scene::Shadow>(s.range.size(), batch))));
            } else if constexpr (std::is_same_v<Step, zeph::scene::QuadsStep>) {
              take(arena.push(std::span<const zeph::scene::Quad>(marked<zeph::scene::Quad>(s.range.size(), batch))));
            } else if constexpr (std::is_same_v<Step, zeph::scene::UnderlinesStep>) {
              take(arena.push(
                  std::span<const zeph::scene::Underline>(marked<zeph::scene::Underline>(s.range.size(), batch))));
            } else if constexpr (std::is_same_v<Step, zeph::scene::MonochromeSpritesStep>) {
              take(arena.push(std::span<const zeph::scene::MonochromeSprite>(
                  marked<zeph::scene::MonochromeSprite>(s.range.size(), batch))));
            } else if constexpr (std::is_same_v<Step, zeph::scene::SubpixelSpritesStep>) {
              take(arena.push(std::span<const zeph::scene::SubpixelSprite>(
                  marked<zeph::scene::SubpixelSprite>(s.range.size(), batch))));
            } else if constexpr (std::is_same_v<Step, zeph::scene::PolychromeSpritesStep>) {
              take(arena.push(std::span<const zeph::scene::PolychromeSprite>(
                  marked<zeph::scene::PolychromeSprite>(s.range.size(), batch))));
            } else if constexpr (std::is_same_v<Step, zeph::scene::PathsStep>) {
              if (s.vertex_count == 0) return;
              take(arena.push(std::span<const pipelines::PathRasterizationVertex>(
                  marked<pipelines::PathRasterizationVertex>(s.vertex_count, batch))));
              if (s.sprite_count > 0)
                take(arena.push(
                    std::span<const pipelines::PathSprite>(marked<pipelines::PathSprite>(s.sprite_count, batch))));
            }
          },
          step);
    }
    return fits;
  }
};

// The storage rules, one case each, on fresh arenas.
TEST_F(BuffersTest, InstanceArenaGrowsAndRefusesAsTheFrameNeeds) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"70,000 bytes grow the storage buffer once",
       [&] {
         auto layouts = pipelines::create_bind_group_layouts(*device, true);
         InstanceArena arena(device, layouts, InstanceMode::Storage);
         EXPECT_EQ(arena.capacity(), 65536u);
         auto first_buffer = arena.instance_buffer();
         EXPECT_TRUE(arena.ensure(70000, 1));
         EXPECT_TRUE(arena.ensure(70000, 1));
         EXPECT_EQ(arena.capacity(), 131072u);
         EXPECT_EQ(arena.instance_buffer()->size(), 131072u);
         EXPECT_NE(arena.instance_buffer(), first_buffer);
         EXPECT_EQ(logged("info zeph_gpu_renderer::renderer::buffers: increased instance buffer size to 131072"), 1u);
       }},
      {"a frame beyond the storage limit draws nothing, the next smaller one does",
       [&] {
         auto small = lowered([](zeph::gpu::Limits& limits) { limits.max_storage_buffer_binding_size = 100000; });
         auto layouts = pipelines::create_bind_group_layouts(*small, true);
         InstanceArena arena(small, layouts, InstanceMode::Storage);
         EXPECT_EQ(arena.max_capacity(), 100000u);
         EXPECT_FALSE(arena.ensure(200000, 1));
         EXPECT_EQ(logged("error zeph_gpu_renderer::renderer::buffers: scene requires 200000 storage bytes, exceeding "
                          "the GPU limit of 100000"),
                   1u);
         EXPECT_FALSE(arena.begin_frame(200000, 1));
         EXPECT_EQ(arena.capacity(), 65536u);
         // Near the limit the capacity stops at the limit, not the next power of two.
         EXPECT_TRUE(arena.ensure(99000, 1));
         EXPECT_EQ(arena.capacity(), 100000u);
         ASSERT_TRUE(arena.begin_frame(4 * QUAD_BYTES, 1));
         EXPECT_TRUE(arena.push(std::span<const zeph::scene::Quad>(marked<zeph::scene::Quad>(4, 0))));
       }},
      {"300 batches grow the range slots to 512",
       [&] {
         auto layouts = pipelines::create_bind_group_layouts(*device, false);
         InstanceArena arena(device, layouts, InstanceMode::DataTexture);
         EXPECT_EQ(arena.range_capacity(), 256u);
         EXPECT_EQ(arena.range_stride(), std::max<std::uint64_t>(device->limits().min_uniform_buffer_offset_alignment, 256));
         auto data_texture = arena.data_texture();
         EXPECT_TRUE(arena.ensure(1000, 300));
         EXPECT_EQ(arena.range_capacity(), 512u);
         EXPECT_EQ(arena.range_buffer()->size(), 512u * arena.range_stride());
         // The instance storage was large enough and stays.
         EXPECT_EQ(arena.data_texture(), data_texture);
         EXPECT_EQ(logged("info zeph_gpu_renderer::renderer::buffers: increased instance buffer size to 65536"), 1u);
       }},
      {"more batches than range slots are refused",
       [&] {
         auto small = lowered([](zeph::gpu::Limits& limits) { limits.max_buffer_size = 256 * 1024; });
         auto layouts = pipelines::create_bind_group_layouts(*small, false);
         InstanceArena arena(small, layouts, InstanceMode::DataTexture);
         EXPECT_EQ(arena.max_range_slots(), 1024u);
         EXPECT_FALSE(arena.ensure(1000, 1025));
         EXPECT_EQ(logged("error zeph_gpu_renderer::renderer::buffers: scene requires 1025 instance batches, exceeding "
                          "the range uniform limit of 1024 slots"),
                   1u);
       }},
      {"the largest data-texture frame is whole rows, and its copy stays inside the staging buffer",
       [&] {
         auto small = lowered([](zeph::gpu::Limits& limits) { limits.max_buffer_size = 5 * 16384 + 4000; });
         std::vector<zeph::gpu::Error> errors;
         small->on_uncaptured_error([&](const zeph::gpu::Error& error) { errors.push_back(error); });
         auto layouts = pipelines::create_bind_group_layouts(*small, false);
         InstanceArena arena(small, layouts, InstanceMode::DataTexture);
         EXPECT_EQ(arena.max_capacity(), 5u * 16384);
         const std::uint64_t quads = 5 * 16384 / QUAD_BYTES;
         ASSERT_TRUE(arena.ensure(quads * QUAD_BYTES, 1));
         EXPECT_EQ(arena.capacity(), 5u * 16384);
         ASSERT_TRUE(arena.begin_frame(quads * QUAD_BYTES, 1));
         ASSERT_TRUE(arena.push(std::span<const zeph::scene::Quad>(marked<zeph::scene::Quad>(quads, 0))));
         auto encoder = small->create_command_encoder("frame");
         arena.end_frame(encoder);
         submit(encoder, *small);
         (void)small->read_texture(arena.data_texture());
         for (const auto& error : errors) ADD_FAILURE() << error.message;
       }},
      {"10 quads after 3 shadows start at 744, instance 3",
       [&] {
         auto layouts = pipelines::create_bind_group_layouts(*device, true);
         InstanceArena arena(device, layouts, InstanceMode::Storage);
         Batches batches;
         batches.add_shadows(3);
         batches.add_quads(10);
         auto size = frame_storage_size(batches.plan, InstanceMode::Storage);
         EXPECT_EQ(size, (FrameStorage{744 + 10 * QUAD_BYTES, 2}));
         ASSERT_TRUE(arena.ensure(size.bytes, size.batches));
         ASSERT_TRUE(arena.begin_frame(size.bytes, size.batches));
         std::vector<InstanceRange> ranges;
         ASSERT_TRUE(batches.push_all(arena, &ranges));
         EXPECT_EQ(ranges[0], (InstanceRange{0, 3, 0, InstanceMode::Storage}));
         EXPECT_EQ(ranges[1], (InstanceRange{3, 10, 0, InstanceMode::Storage}));
         EXPECT_EQ(arena.used_bytes(), size.bytes);
         auto encoder = device->create_command_encoder("frame");
         arena.end_frame(encoder);
         submit(encoder, *device);
       }},
      {"an empty batch pushes nothing",
       [&] {
         auto layouts = pipelines::create_bind_group_layouts(*device, false);
         InstanceArena arena(device, layouts, InstanceMode::DataTexture);
         ASSERT_TRUE(arena.begin_frame(0, 0));
         EXPECT_EQ(arena.push(std::span<const zeph::scene::Quad>()), (InstanceRange{0, 0, 0, InstanceMode::DataTexture}));
         EXPECT_EQ(arena.used_bytes(), 0u);
         ASSERT_TRUE(arena.begin_frame(QUAD_BYTES, 1));
         EXPECT_TRUE(arena.push(std::span<const zeph::scene::Underline>()));
         EXPECT_TRUE(arena.push(std::span<const zeph::scene::Quad>(marked<zeph::scene::Quad>(1, 0))));
         EXPECT_EQ(arena.used_bytes(), QUAD_BYTES);
         // The frame's bytes went to the quad, none to the empty batch.
         EXPECT_FALSE(arena.push(std::span<const zeph::scene::Quad>(marked<zeph::scene::Quad>(1, 0))));
       }},
      {"the 17th filter pass grows the filter arena to 32 before the frame",
       [&] {
         auto filter = UniformArena::filter_uniforms(device);
         auto surface = UniformArena::surface_uniforms(device);
         EXPECT_EQ(filter.capacity(), 16u);
         EXPECT_EQ(surface.capacity(), 8u);
         EXPECT_EQ(filter.stride() % device->limits().min_uniform_buffer_offset_alignment, 0u);
         ASSERT_TRUE(prepare_frame_uniforms(filter, surface, 17, 0));
         EXPECT_EQ(filter.capacity(), 32u);
         EXPECT_EQ(filter.generation(), 1u);
         EXPECT_EQ(filter.buffer()->size(), 32 * filter.stride());
         EXPECT_EQ(surface.generation(), 0u);
         for (std::uint32_t i = 0; i < 17; ++i) EXPECT_EQ(filter.push(pipelines::BlurUniforms{}), i * filter.stride());
         filter.end();
         surface.end();
       }},
      {"uniform data beyond the buffer limit is refused",
       [&] {
         auto small = lowered([](zeph::gpu::Limits& limits) { limits.max_buffer_size = 64 * 1024; });
         auto filter = UniformArena::filter_uniforms(small);
         auto surface = UniformArena::surface_uniforms(small);
         EXPECT_FALSE(prepare_frame_uniforms(filter, surface, 1000, 2));
         EXPECT_EQ(logged("error zeph_gpu_renderer::renderer::resources: scene uniform data exceeds the GPU buffer "
                          "limit: 1000 filter uniforms and 2 surface uniforms"),
                   1u);
         EXPECT_EQ(filter.capacity(), 16u);
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    log_lines().clear();
    test.run();
  }
}

TEST_F(BuffersTest, PushingBeyondTheEnsuredUniformSlotsStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto filter = UniformArena::filter_uniforms(device);
        auto surface = UniformArena::surface_uniforms(device);
        if (!prepare_frame_uniforms(filter, surface, 2, 0)) return;
        filter.push(pipelines::BlurUniforms{});
        filter.push(pipelines::BlurUniforms{});
        filter.push(pipelines::BlurUniforms{});
      },
      "filter_uniforms capacity must be ensured before rendering");
  EXPECT_DEATH(
      {
        auto surface = UniformArena::surface_uniforms(device);
        surface.push(pipelines::SurfaceUniforms{});
      },
      "uniform uploads must begin before rendering");
}

// Every record size packed into the data texture: word w of record i of a
// batch is word L = base_texel × 4 + i × words + w, at texel (L/4 mod 1024,
// L/4 div 1024), component L mod 4; each range slot holds {offset / 16, n, 0, 0}.
TEST_F(BuffersTest, DataTexturePackingReadsBackWhereTheShadersLook) {
  auto layouts = pipelines::create_bind_group_layouts(*device, false);
  InstanceArena arena(device, layouts, InstanceMode::DataTexture);
  Batches batches;
  batches.add_quads(40);
  batches.add_shadows(31);
  batches.add_monochrome(20);
  batches.add_subpixel(9);
  batches.add_polychrome(15);
  batches.add_paths(25, 9);
  batches.add_underlines(13);
  batches.add_quads(1);
  const std::uint64_t sizes[] = {QUAD_BYTES, SHADOW_BYTES, MONOCHROME_SPRITE_BYTES, MONOCHROME_SPRITE_BYTES,
                                 POLYCHROME_SPRITE_BYTES, PATH_VERTEX_BYTES, PATH_SPRITE_BYTES, UNDERLINE_BYTES,
                                 QUAD_BYTES};
  const std::uint64_t counts[] = {40, 31, 20, 9, 15, 25, 9, 13, 1};
  auto size = frame_storage_size(batches.plan, InstanceMode::DataTexture);
  ASSERT_GT(size.bytes, 16384u) << "the records must span more than one texture row";
  ASSERT_EQ(size.batches, 9u);
  ASSERT_TRUE(arena.ensure(size.bytes, size.batches));
  ASSERT_TRUE(arena.begin_frame(size.bytes, size.batches));
  std::vector<InstanceRange> ranges;
  ASSERT_TRUE(batches.push_all(arena, &ranges));
  auto encoder = device->create_command_encoder("frame");
  arena.end_frame(encoder);
  submit(encoder, *device);

  const auto texels = device->read_texture(arena.data_texture());
  // The range slots, copied into a texture of one row per slot.
  const auto slot_texels = std::uint32_t(arena.range_stride() / 16);
  auto slots = device->create_texture({"range slots",
                                       {slot_texels, std::uint32_t(ranges.size())},
                                       zeph::gpu::TextureFormat::Rgba32Uint,
                                       1,
                                       zeph::gpu::TextureUsage::CopyDst | zeph::gpu::TextureUsage::CopySrc});
  auto copy = device->create_command_encoder("slots");
  copy.copy_buffer_to_texture({arena.range_buffer(), 0, std::uint32_t(arena.range_stride()), slots, 0, 0,
                               {slot_texels, std::uint32_t(ranges.size())}});
  submit(copy, *device);
  const auto slot_bytes = device->read_texture(slots);

  std::uint64_t offset = 0;
  for (std::uint32_t batch = 0; batch < ranges.size(); ++batch) {
    SCOPED_TRACE("batch " + std::to_string(batch));
    offset = (offset + 15) / 16 * 16;
    const auto base_texel = std::uint32_t(offset / 16);
    EXPECT_EQ(ranges[batch], (InstanceRange{0, std::uint32_t(counts[batch]),
                                            std::uint32_t(batch * arena.range_stride()), InstanceMode::DataTexture}));
    const std::size_t slot = std::size_t(batch) * slot_texels * 4;
    EXPECT_EQ(word_at(slot_bytes, slot), base_texel);
    EXPECT_EQ(word_at(slot_bytes, slot + 1), counts[batch]);
    EXPECT_EQ(word_at(slot_bytes, slot + 2), 0u);
    EXPECT_EQ(word_at(slot_bytes, slot + 3), 0u);
    const auto words = sizes[batch] / 4;
    for (std::uint64_t i = 0; i < counts[batch]; ++i) {
      for (std::uint64_t w = 0; w < words; ++w) {
        const std::uint64_t l = std::uint64_t(base_texel) * 4 + i * words + w;
        const std::uint64_t x = (l / 4) % 1024, y = (l / 4) / 1024, component = l % 4;
        const auto found = word_at(texels, std::size_t((y * 1024 + x) * 4 + component));
        ASSERT_EQ(found, (batch << 24) | (std::uint32_t(i) << 8) | std::uint32_t(w)) << "record " << i << " word " << w;
      }
    }
    offset += counts[batch] * sizes[batch];
  }
  EXPECT_EQ(arena.used_bytes(), offset);
}

// The sizing walk and the pushes place records by one rule: random frames
// of the seven kinds, in both modes, always fit the size computed for them.
TEST_F(BuffersTest, RandomFramesFitTheirComputedSize) {
  for (auto mode : {InstanceMode::Storage, InstanceMode::DataTexture}) {
    auto layouts = pipelines::create_bind_group_layouts(*device, mode == InstanceMode::Storage);
    InstanceArena arena(device, layouts, mode);
    std::mt19937 random(mode == InstanceMode::Storage ? 7 : 11);
    for (int frame = 0; frame < 150; ++frame) {
      Batches batches;
      const auto steps = 1 + random() % 12;
      for (std::uint32_t s = 0; s < steps; ++s) {
        const std::size_t n = random() % 40;
        switch (random() % 7) {
          case 0: batches.add_shadows(n); break;
          case 1: batches.add_quads(n); break;
          case 2: batches.add_underlines(n); break;
          case 3: batches.add_monochrome(n); break;
          case 4: batches.add_subpixel(n); break;
          case 5: batches.add_polychrome(n); break;
          default: batches.add_paths(n * 3, n == 0 ? 0 : random() % (n + 1)); break;
        }
      }
      auto size = frame_storage_size(batches.plan, mode);
      ASSERT_TRUE(arena.ensure(size.bytes, size.batches));
      ASSERT_TRUE(arena.begin_frame(size.bytes, size.batches));
      ASSERT_TRUE(batches.push_all(arena)) << "frame " << frame;
      EXPECT_EQ(arena.used_bytes(), size.bytes) << "frame " << frame;
      auto encoder = device->create_command_encoder("frame");
      arena.end_frame(encoder);
      submit(encoder, *device);
    }
  }
  // One quad, then one polychrome sprite: the sprite starts at 336, the
  // next multiple of its own 112 bytes, so the frame needs 448 bytes.
  Batches example;
  example.add_quads(1);
  example.add_polychrome(1);
  EXPECT_EQ(frame_storage_size(example.plan, InstanceMode::Storage), (FrameStorage{448, 2}));
  EXPECT_EQ(frame_storage_size(example.plan, InstanceMode::DataTexture), (FrameStorage{256 + 112, 2}));
  auto layouts = pipelines::create_bind_group_layouts(*device, true);
  InstanceArena arena(device, layouts, InstanceMode::Storage);
  ASSERT_TRUE(arena.begin_frame(448, 2));
  std::vector<InstanceRange> ranges;
  ASSERT_TRUE(example.push_all(arena, &ranges));
  EXPECT_EQ(ranges[1].first_instance, 3u);
}

TEST_F(BuffersTest, SizingSkipsEmptyBatchesAndSaturates) {
  Batches batches;
  batches.add_quads(0);
  batches.add_paths(0, 5);
  batches.add_underlines(2);
  batches.plan.steps.push_back(zeph::scene::SurfacesStep{{0, 3}});
  batches.plan.steps.push_back(zeph::scene::BackdropFiltersStep{{0, 1}});
  EXPECT_EQ(frame_storage_size(batches.plan, InstanceMode::Storage), (FrameStorage{160, 1}));
  Batches huge;
  huge.add_quads(std::numeric_limits<std::size_t>::max() / 2);
  huge.add_quads(std::numeric_limits<std::size_t>::max() / 2);
  EXPECT_EQ(frame_storage_size(huge.plan, InstanceMode::Storage).bytes, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(BuffersTest, GlobalsSitAtAlignedOffsetsAndAreWrittenOnlyWhenChanged) {
  struct Case {
    std::uint32_t alignment;
    std::uint64_t path_offset, font_offset;
  };
  ASSERT_EQ(device->limits().min_uniform_buffer_offset_alignment, 16u) << "llvmpipe's own alignment";
  for (auto [alignment, path_offset, font_offset] : {Case{16, 16, 32}, Case{256, 256, 512}}) {
    SCOPED_TRACE(alignment);
    auto on = alignment == 16 ? device : lowered([&](zeph::gpu::Limits& limits) {
      limits.min_uniform_buffer_offset_alignment = alignment;
    });
    auto layouts = pipelines::create_bind_group_layouts(*on, true);
    GlobalsBuffer globals(on, layouts);
    EXPECT_EQ(globals.path_offset(), path_offset);
    EXPECT_EQ(globals.font_offset(), font_offset);
    EXPECT_EQ(globals.buffer()->size(), font_offset + 32);
    EXPECT_EQ(globals.globals_bind_group()->entry(1)->resource.index(), 0u);
    EXPECT_EQ(std::get<zeph::gpu::BufferBinding>(globals.path_globals_bind_group()->entry(0)->resource).offset,
              path_offset);
    EXPECT_EQ(std::get<zeph::gpu::BufferBinding>(globals.globals_bind_group()->entry(1)->resource).offset, font_offset);

    GlobalValues values{{800.0f, 600.0f}, true, pipelines::font_rasterization_uniforms(nullptr, nullptr, nullptr)};
    EXPECT_TRUE(globals.write_globals(values));
    EXPECT_FALSE(globals.write_globals(values));
    values.font.subpixel_enhanced_contrast = 0.75f;
    EXPECT_TRUE(globals.write_globals(values));
    values.viewport_size[1] = 601.0f;
    EXPECT_TRUE(globals.write_globals(values));
    EXPECT_FALSE(globals.write_globals(values));
    EXPECT_EQ(globals.writes(), 3u);
  }
}

}  // namespace
}  // namespace zeph_gpu_renderer::renderer::buffers
