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
