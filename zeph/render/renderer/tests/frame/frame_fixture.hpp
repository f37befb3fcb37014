#pragma once

// Frames encoded offscreen on llvmpipe: the renderer's resources on a
// surfaceless device, a texture standing in for the surface, and small
// scene builders.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpu_test_support.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph_gpu_renderer/context.hpp"
#include "zeph_gpu_renderer/renderer/atlas.hpp"
#include "zeph_gpu_renderer/renderer/frame.hpp"

namespace zeph_gpu_renderer::renderer::frame::test {

namespace scene = zeph::scene;
using buffers::InstanceMode;
using zeph::gpu::test::Pixel;

std::string mode_name(const ::testing::TestParamInfo<InstanceMode>& info);

scene::ContentMask mask_of(float width, float height);
scene::Quad quad(float x, float y, float w, float h, scene::Hsla color, float width = 1280, float height = 1280);
scene::BackdropFilter backdrop(float x, float y, float w, float h, float radius);
scene::FilterBoundary boundary(bool begin, float x, float y, float w, float h, std::vector<float> filters = {});
// A filled rectangle as two solid triangles.
scene::Path rectangle_path(float x, float y, float w, float h, scene::Hsla color);

// A tile of `kind` in `atlas` keyed by `id`, every texel 255 unless `texel` says otherwise.
scene::AtlasTile atlas_tile(atlas::GpuAtlas& atlas, std::uint32_t id, scene::AtlasTextureKind kind, int size,
                            std::function<std::uint8_t(int x, int y, int channel)> texel = {});

// Where the all-primitives scene puts the things its probes look at.
struct AllPrimitivesLayout {
  static constexpr int rounded_x = 140, rounded_y = 20;        // 100 x 60, radius 24
  static constexpr int bordered_x = 260, bordered_y = 20;      // 100 x 60, border 6
  static constexpr int dashed_x = 380, dashed_y = 20;          // 120 x 60, dashed border 4
  static constexpr int clipped_x = 20, clipped_y = 120;        // 140 x 60 clipped to 100 x 60
  static constexpr int faded_x = 180, faded_y = 120;           // 120 x 60, right edge fades over 40
  static constexpr int order_x = 320, order_y = 120;           // red 80 x 60, blue over it at +40, +20
  static constexpr int subpixel_x = 200, subpixel_y = 230;     // 8 glyphs of 16 x 16, 20 apart
  static constexpr int grayscale_x = 20, grayscale_y = 230;
  static constexpr int stripes_x = 200, stripes_y = 320;       // 200 x 120, blurred inside 220, 340, 160 x 80
  static constexpr int group_x = 440, group_y = 320;           // 180 x 120 group, blur 6
};

// Every primitive kind: shadows, rounded, bordered and dashed quads, clip
// and fade, draw order, underlines, grayscale and subpixel glyphs, images,
// a surface, paths, a backdrop blur over stripes and a blurred filter group.
void paint_all_primitives(scene::Scene& scene, atlas::GpuAtlas& atlas, zeph::gpu::Device& device);

class FrameTest : public zeph::gpu::test::DeviceTest, public ::testing::WithParamInterface<InstanceMode> {
 protected:
  void SetUp() override;
  // Resources for another instance mode or size.
  void make_resources(InstanceMode mode, zeph::gpu::CompositeAlphaMode alpha = zeph::gpu::CompositeAlphaMode::Opaque);
  void resize(std::uint32_t width, std::uint32_t height);

  // One frame of the scene's own plan (or `plan`), its passes logged.
  bool frame(const scene::Scene& scene, const scene::RenderPlan* plan = nullptr);
  std::vector<std::string> labels() const;
  std::vector<Pixel> image() { return pixels(surface); }

  // A tile of `kind` in the atlas, every texel 255 unless `texel` says otherwise.
  scene::AtlasTile tile(std::uint32_t id, scene::AtlasTextureKind kind, int size,
                        std::function<std::uint8_t(int x, int y, int channel)> texel = {});

  std::uint32_t width = 256, height = 256;
  std::unique_ptr<GpuResources> resources;
  std::shared_ptr<atlas::GpuAtlas> sprite_atlas;
  context::LastErrorSlot errors;
  FrameState state;
  std::shared_ptr<zeph::gpu::Texture> surface;
  PassLog log;
};

}  // namespace zeph_gpu_renderer::renderer::frame::test
