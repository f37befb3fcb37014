// Runs in the allocation-counting program.
#include <gtest/gtest.h>

#include "allocation_counter.hpp"

#include "scene_builders.hpp"
#include "zeph/scene/scene.hpp"

namespace zeph::scene {
namespace {

using namespace testing;

// A frame without owned storage (paths and filter lists own theirs by
// design): text, boxes, shadows, a layer, an image and a filter group.
void paint_frame(Scene& scene) {
  for (int line = 0; line < 20; ++line) {
    scene.insert_primitive(quad(rect(0, line * 20.0f, 400, 18)));
    for (int glyph = 0; glyph < 40; ++glyph) {
      scene.insert_primitive(subpixel(rect(glyph * 9.0f, line * 20.0f + 2, 8, 14), static_cast<std::uint32_t>(glyph % 26)));
    }
    scene.insert_primitive(underline(rect(0, line * 20.0f + 17, 200, 1)));
  }
  scene.insert_primitive(shadow(rect(420, 0, 100, 100)));
  scene.push_layer(rect(420, 0, 100, 100));
  scene.insert_primitive(quad(rect(420, 0, 100, 100)));
  scene.insert_primitive(polychrome(rect(430, 10, 32, 32), 3));
  scene.pop_layer();
  scene.insert_primitive(boundary(true, rect(0, 0, 600, 400)));
  scene.insert_primitive(monochrome(rect(500, 300, 16, 16), 1));
  scene.insert_primitive(surface(rect(540, 300, 16, 16)));
  scene.insert_primitive(boundary(false, rect(0, 0, 600, 400)));
}

TEST(SceneAllocation, FramesAfterTheFirstAllocateNothing) {
  Scene scene;
  const std::size_t at_start = allocation_count();
  paint_frame(scene);
  scene.finish();
  ASSERT_GT(allocation_count(), at_start) << "the counter sees the first frame grow the lists";
  const std::size_t steps = scene.plan().step_count;
  for (int frame = 2; frame <= 100; ++frame) {
    const std::size_t before = allocation_count();
    scene.clear();
    paint_frame(scene);
    scene.finish();
    ASSERT_EQ(allocation_count() - before, 0u) << "frame " << frame;
  }
  EXPECT_EQ(scene.plan().step_count, steps);
  EXPECT_GT(steps, 3u);
}

}  // namespace
}  // namespace zeph::scene
