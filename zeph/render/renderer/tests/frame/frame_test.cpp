// The frame encoder's pass sequences, its failure paths and the GPU error
// escalation, on llvmpipe in both instance modes.
#include <functional>

#include "frame_fixture.hpp"
#include "log_lines.hpp"

namespace zeph_gpu_renderer::renderer::frame::test {
namespace {

using renderer::test::logged;
using scene::Hsla;

const Hsla red{0.0f, 1.0f, 0.5f, 1.0f};
const Hsla blue{0.66f, 1.0f, 0.5f, 1.0f};

struct SequenceCase {
  std::string name;
  std::function<void(scene::Scene&)> paint;
  std::vector<std::string> passes;
  std::function<void(const PassLog&)> check = {};
};

class FramePasses : public FrameTest {};

TEST_P(FramePasses, PlansGiveTheirPassSequences) {
  const std::vector<SequenceCase> cases = {
      {"plain batches go straight to the surface",
       [](scene::Scene& s) {
         s.insert_primitive(quad(10, 10, 50, 50, red));
         s.insert_primitive(quad(30, 30, 50, 50, blue));
       },
       {"main_pass"},
       [](const PassLog& passes) {
         EXPECT_EQ(passes[0].target, "surface");
         EXPECT_TRUE(passes[0].clear);
         ASSERT_EQ(passes[0].draws.size(), 1u);
         EXPECT_EQ(passes[0].draws[0].pipeline, "quads");
         EXPECT_EQ(passes[0].draws[0].instance_count, 2u);
       }},
      {"one backdrop filter",
       [](scene::Scene& s) {
         s.insert_primitive(quad(10, 10, 100, 100, red));
         s.insert_primitive(backdrop(20, 20, 60, 60, 8));
       },
       {"main_pass", "blur_downsample", "blur_horizontal", "blur_vertical", "blur_composite", "after_backdrop_filter",
        "scene_blit"},
       [](const PassLog& passes) {
         EXPECT_EQ(passes[0].target, "scene");
         EXPECT_EQ(passes[1].source, "scene");
         EXPECT_EQ(passes[1].target, "blur_a");
         EXPECT_EQ(passes[2].target, "blur_b");
         EXPECT_EQ(passes[3].target, "blur_a");
         EXPECT_EQ(passes[4].target, "scene");
         EXPECT_FALSE(passes[4].clear);
         EXPECT_FALSE(passes[4].scissor);
         EXPECT_EQ(passes[4].blur->composite_clip, pipelines::BlurCompositeClip::RoundedBounds);
         EXPECT_EQ(passes[6].target, "surface");
         EXPECT_EQ(passes[6].source, "scene");
         EXPECT_EQ(passes[6].blur->downsample_mode, pipelines::DownsampleMode::Copy);
         EXPECT_EQ(passes[6].blur->source_size[0], 256.0f);
       }},
      {"paths of orders 3, 3, 3 composite three sprites",
       [](scene::Scene& s) {
         s.insert_primitive(quad(0, 0, 200, 40, red));
         s.insert_primitive(quad(0, 0, 200, 40, blue));
         for (int i = 0; i < 3; ++i) s.insert_primitive(rectangle_path(10.0f + i * 60, 5, 40, 20, red));
       },
       {"main_pass", "path_rasterization_pass", "after_paths"},
       [](const PassLog& passes) {
         EXPECT_EQ(passes[1].draws[0].pipeline, "path_rasterization");
         EXPECT_EQ(passes[1].draws[0].vertex_count, 18u);
         EXPECT_EQ(passes[2].draws[0].pipeline, "paths");
         EXPECT_EQ(passes[2].draws[0].instance_count, 3u);
         EXPECT_FALSE(passes[2].clear);
       }},
      {"paths of orders 3 and 4 composite one sprite",
       [](scene::Scene& s) {
         s.insert_primitive(quad(0, 0, 200, 40, red));
         s.insert_primitive(quad(0, 0, 200, 40, blue));
         s.insert_primitive(rectangle_path(10, 5, 40, 20, red));
         s.insert_primitive(rectangle_path(30, 5, 40, 20, blue));
       },
       {"main_pass", "path_rasterization_pass", "after_paths"},
       [](const PassLog& passes) { EXPECT_EQ(passes[2].draws[0].instance_count, 1u); }},
      {"nested isolated groups use layer targets 0 and 1",
       [](scene::Scene& s) {
         s.insert_primitive(boundary(true, 0, 0, 100, 100, {2}));
         s.insert_primitive(quad(10, 10, 50, 50, red));
         s.insert_primitive(boundary(true, 0, 0, 80, 80, {3}));
         s.insert_primitive(quad(20, 20, 30, 30, blue));
         s.insert_primitive(boundary(false, 0, 0, 80, 80));
         s.insert_primitive(boundary(false, 0, 0, 100, 100));
       },
       {"main_pass", "filter_group", "filter_group", "blur_downsample", "blur_horizontal", "blur_vertical",
        "blur_composite", "after_content_filter", "blur_downsample", "blur_horizontal", "blur_vertical",
        "blur_composite", "after_content_filter", "scene_blit"},
       [](const PassLog& passes) {
         EXPECT_EQ(passes[1].target, "layer 0");
         EXPECT_EQ(passes[2].target, "layer 1");
         EXPECT_EQ(passes[3].source, "layer 1");
         EXPECT_EQ(passes[6].target, "layer 0");
         EXPECT_EQ(passes[6].blur->composite_clip, pipelines::BlurCompositeClip::None);
         EXPECT_EQ(passes[8].source, "layer 0");
         EXPECT_EQ(passes[11].target, "scene");
       }},
      {"a content filter of value 0 composites without blurring",
       [](scene::Scene& s) {
         s.insert_primitive(boundary(true, 0, 0, 100, 100));
         s.insert_primitive(quad(10, 10, 50, 50, red));
         s.insert_primitive(boundary(false, 0, 0, 100, 100));
       },
       {"main_pass", "filter_group", "blur_composite", "after_content_filter", "scene_blit"},
       [](const PassLog& passes) {
         EXPECT_EQ(passes[2].source, "layer 0");
         EXPECT_EQ(passes[2].blur->source_size[0], 256.0f);
       }},
      {"blur radius 40 samples 32 times with step 1.875",
       [](scene::Scene& s) { s.insert_primitive(backdrop(20, 20, 60, 60, 40)); },
       {"main_pass", "blur_downsample", "blur_horizontal", "blur_vertical", "blur_composite", "after_backdrop_filter",
        "scene_blit"},
       [](const PassLog& passes) {
         EXPECT_EQ(passes[2].blur->sample_count, 32u);
         EXPECT_FLOAT_EQ(passes[2].blur->sample_step, 1.875f);
         EXPECT_FLOAT_EQ(passes[2].blur->standard_deviation, 20.0f);
         EXPECT_FLOAT_EQ(passes[2].blur->direction[0], 1.0f / 128);
         EXPECT_FLOAT_EQ(passes[3].blur->direction[1], 1.0f / 128);
       }},
      {"the work region is clamped to the half size",
       [](scene::Scene& s) { s.insert_primitive(backdrop(200, 220, 50, 30, 10)); },
       {"main_pass", "blur_downsample", "blur_horizontal", "blur_vertical", "blur_composite", "after_backdrop_filter",
        "scene_blit"},
       [](const PassLog& passes) {
         // x: floor((200 - 30) / 2) = 85 to ceil((250 + 30) / 2) = 140 → 128.
         EXPECT_EQ(*passes[1].scissor, (ScissorRect{85, 95, 43, 33}));
         EXPECT_EQ(passes[2].scissor, passes[1].scissor);
       }},
      {"a backdrop inside groups without filters blurs a flattened snapshot",
       [](scene::Scene& s) {
         s.insert_primitive(quad(0, 0, 100, 100, red));
         s.insert_primitive(boundary(true, 0, 0, 100, 100));
         s.insert_primitive(quad(10, 10, 50, 50, blue));
         s.insert_primitive(boundary(true, 0, 0, 100, 100));
         s.insert_primitive(backdrop(20, 20, 40, 40, 6));
         s.insert_primitive(boundary(false, 0, 0, 100, 100));
         s.insert_primitive(boundary(false, 0, 0, 100, 100));
       },
       {"main_pass", "filter_group", "filter_group", "clear_backdrop_snapshot", "blur_composite", "blur_composite",
        "blur_composite", "blur_downsample", "blur_horizontal", "blur_vertical", "blur_composite",
        "after_backdrop_filter", "blur_composite", "after_content_filter", "blur_composite", "after_content_filter",
        "scene_blit"},
       [](const PassLog& passes) {
         EXPECT_EQ(passes[3].target, "backdrop_snapshot");
         EXPECT_TRUE(passes[3].draws.empty());
         // Bottom to top: the scene under both groups, the outer layer, then the inner (current) one.
         EXPECT_EQ(passes[4].source, "scene");
         EXPECT_EQ(passes[5].source, "layer 0");
         EXPECT_EQ(passes[6].source, "layer 1");
         EXPECT_EQ(passes[6].target, "backdrop_snapshot");
         EXPECT_EQ(passes[7].source, "backdrop_snapshot");
         EXPECT_EQ(passes[10].target, "layer 1");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scene::Scene s;
    c.paint(s);
    s.finish();
    ASSERT_TRUE(frame(s));
    EXPECT_EQ(labels(), c.passes);
    if (c.check && labels() == c.passes) c.check(log);
  }
}

TEST_P(FramePasses, APathBatchWithoutVerticesOpensNoPass) {
  scene::Scene s;
  s.insert_primitive(quad(10, 10, 50, 50, red));
  s.finish();
  auto plan = s.plan();
  plan.steps.push_back(scene::PathsStep{0, 0, {0, 0}});
  ASSERT_TRUE(frame(s, &plan));
  EXPECT_EQ(labels(), std::vector<std::string>{"main_pass"});
}

TEST_P(FramePasses, AReleasedAtlasTextureSkipsOnlyItsBatch) {
  scene::Scene s;
  scene::MonochromeSprite glyph;
  glyph.bounds = {{60, 10}, {16, 16}};
  glyph.content_mask = mask_of(256, 256);
  glyph.color = blue;
  glyph.tile.texture_id = {7, scene::AtlasTextureKind::Monochrome};
  glyph.tile.bounds = {{0, 0}, {16, 16}};
  s.insert_primitive(quad(10, 10, 20, 20, red));
  s.insert_primitive(glyph);
  s.finish();
  ASSERT_TRUE(frame(s));
  EXPECT_EQ(logged("warn zeph_gpu_renderer::renderer::drawing: skipping sprite batch: atlas texture AtlasTextureId "
                   "{ index: 7, kind: Monochrome } was released"),
            1u);
  ASSERT_EQ(log.size(), 1u);
  ASSERT_EQ(log[0].draws.size(), 1u);
  EXPECT_EQ(log[0].draws[0].pipeline, "quads");
  auto pixels = image();
  EXPECT_EQ(at(pixels, width, 20, 20), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(at(pixels, width, 68, 18), (Pixel{0, 0, 0, 0}));
}

TEST_P(FramePasses, ASurfaceThatCannotBeImportedEndsTheFrameWithoutAFurtherMessage) {
  scene::Scene s;
  s.insert_primitive(quad(10, 10, 20, 20, red));
  scene::SurfacePrimitive foreign;
  foreign.bounds = {{40, 40}, {20, 20}};
  foreign.content_mask = mask_of(256, 256);
  foreign.source = std::make_shared<int>(7);
  s.insert_primitive(foreign);
  s.finish();
  EXPECT_FALSE(frame(s));
  EXPECT_EQ(logged("error zeph_gpu_renderer::renderer::surfaces::platform: surface source is not a texture of the "
                   "renderer's GPU interface"),
            1u);
  EXPECT_EQ(renderer::test::log_lines().size(), 1u) << ::testing::PrintToString(renderer::test::log_lines());
  // Nothing reached the surface.
  EXPECT_EQ(at(image(), width, 20, 20), (Pixel{0, 0, 0, 0}));
}

TEST_P(FramePasses, SixFramesWithErrorsReleaseEverythingAndAskForAnotherFrame) {
  scene::Scene s;
  s.insert_primitive(quad(10, 10, 50, 50, red));
  s.insert_primitive(backdrop(20, 20, 20, 20, 4));
  s.finish();
  tile(1, scene::AtlasTextureKind::Monochrome, 8);
  for (int frame_number = 1; frame_number <= 5; ++frame_number) {
    errors.store("broken thing");
    EXPECT_TRUE(frame(s)) << frame_number;
    EXPECT_EQ(logged(zeph::gpu::format(
                  "error zeph_gpu_renderer::renderer::frame: GPU error during frame (failure {} of 10): broken thing",
                  frame_number)),
              1u);
  }
  EXPECT_GT(resources->caches.held_objects(), 0u);
  errors.store("broken thing");
  EXPECT_FALSE(frame(s));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(logged("error zeph_gpu_renderer::renderer::frame: GPU error during frame (failure 6 of 10): broken thing"), 1u);
  EXPECT_TRUE(state.needs_redraw);
  EXPECT_EQ(state.consecutive_gpu_errors, 0u);
  EXPECT_EQ(resources->caches.held_objects(), 0u);
  EXPECT_FALSE(sprite_atlas->texture({0, scene::AtlasTextureKind::Monochrome}));

  // The next frames make again what they need; a clean one resets the count.
  errors.store("again");
  EXPECT_TRUE(frame(s));
  EXPECT_EQ(state.consecutive_gpu_errors, 1u);
  EXPECT_TRUE(frame(s));
  EXPECT_EQ(state.consecutive_gpu_errors, 0u);
  EXPECT_EQ(at(image(), width, 12, 12), (Pixel{255, 0, 0, 255}));
}

TEST_P(FramePasses, AFrameBeyondTheInstanceLimitIsNotSubmittedAndTheNextOneIs) {
  auto limits = adapter->limits();
  limits.max_storage_buffer_binding_size = 1u << 16;
  limits.max_buffer_size = 1u << 16;
  limits.max_texture_dimension_2d = std::max(limits.max_texture_dimension_2d, 4u);
  auto lowered_instance = zeph::gpu::gles::create_instance({{.limits = limits}});
  ASSERT_TRUE(lowered_instance);
  auto lowered_adapter = lowered_instance.value()->enumerate_adapters().front();
  auto lowered = lowered_adapter->request_device({"lowered", lowered_adapter->features(), lowered_adapter->limits()});
  ASSERT_TRUE(lowered);
  device = *lowered;
  make_resources(GetParam());

  scene::Scene big;
  for (int i = 0; i < 400; ++i) big.insert_primitive(quad(float(i % 200), float(i / 200) * 20, 1, 1, red));
  big.finish();
  ASSERT_GT(big.plan().quads * 248, 1u << 16);
  EXPECT_FALSE(frame(big));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(at(image(), width, 0, 0), (Pixel{0, 0, 0, 0}));

  scene::Scene small;
  small.insert_primitive(quad(0, 0, 10, 10, red));
  small.finish();
  EXPECT_TRUE(frame(small));
  EXPECT_EQ(at(image(), width, 1, 1), (Pixel{255, 0, 0, 255}));
}

INSTANTIATE_TEST_SUITE_P(BothModes, FramePasses, ::testing::Values(InstanceMode::Storage, InstanceMode::DataTexture),
                         mode_name);

// ----- broken plans stop the program -----------------------------------------------------

class BrokenPlans : public FrameTest {};

TEST_P(BrokenPlans, StopTheProgramWithTheirMessages) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  scene::Scene s;
  s.insert_primitive(boundary(true, 0, 0, 100, 100, {2}));
  s.insert_primitive(quad(10, 10, 50, 50, red));
  s.insert_primitive(boundary(false, 0, 0, 100, 100));
  s.finish();
  ASSERT_EQ(s.plan().steps.size(), 3u);

  auto open_group = s.plan();
  open_group.steps.pop_back();
  EXPECT_DEATH(frame(s, &open_group), "render plan left an isolated filter group open");

  auto end_without_begin = s.plan();
  end_without_begin.steps.erase(end_without_begin.steps.begin());
  EXPECT_DEATH(frame(s, &end_without_begin), "render plan ended an isolated filter without beginning one");

  auto outside = s.plan();
  outside.steps.push_back(scene::QuadsStep{false, {0, 5}});
  EXPECT_DEATH(frame(s, &outside), "render plan range 0..5 is outside a list of 1 records");

  // A plan that asks for a backdrop inside a group without filters but
  // never said it needs the snapshot.
  scene::Scene inside;
  inside.insert_primitive(boundary(true, 0, 0, 100, 100));
  inside.insert_primitive(backdrop(20, 20, 40, 40, 6));
  inside.insert_primitive(boundary(false, 0, 0, 100, 100));
  inside.finish();
  auto no_snapshot = inside.plan();
  no_snapshot.backdrop_filter_count = 0;
  EXPECT_DEATH(frame(inside, &no_snapshot), "backdrop snapshot was prepared");
}

INSTANTIATE_TEST_SUITE_P(Storage, BrokenPlans, ::testing::Values(InstanceMode::Storage), mode_name);

}  // namespace
}  // namespace zeph_gpu_renderer::renderer::frame::test
