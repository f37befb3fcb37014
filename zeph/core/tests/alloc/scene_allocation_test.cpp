// A program of its own: it counts every allocation of the process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "scene_builders.hpp"
#include "zeph/scene/scene.hpp"

namespace {
std::atomic<std::size_t> allocations{0};
}

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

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
  const std::size_t at_start = allocations.load();
  paint_frame(scene);
  scene.finish();
  ASSERT_GT(allocations.load(), at_start) << "the counter sees the first frame grow the lists";
  const std::size_t steps = scene.plan().step_count;
  for (int frame = 2; frame <= 100; ++frame) {
    const std::size_t before = allocations.load();
    scene.clear();
    paint_frame(scene);
    scene.finish();
    ASSERT_EQ(allocations.load() - before, 0u) << "frame " << frame;
  }
  EXPECT_EQ(scene.plan().step_count, steps);
  EXPECT_GT(steps, 3u);
}

}  // namespace
}  // namespace zeph::scene
