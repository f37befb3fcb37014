#include <gtest/gtest.h>

#include <map>
#include <random>

#include "zeph_gpu_renderer/renderer/atlas_allocator.hpp"

namespace zeph_gpu_renderer::renderer::atlas_allocator {
namespace {

struct Rect {
  std::uint32_t x, y, width, height;
};

bool overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

TEST(AtlasAllocator, BucketsRoundHeightsUp) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{1, 4},    {4, 4},     {13, 16},   {32, 32},  {33, 40},
                                                           {64, 64},  {65, 80},   {256, 256}, {257, 320}, {1000, 1024}};
  for (auto [height, bucket] : cases) EXPECT_EQ(bucket_height(height), bucket) << height;
}

TEST(AtlasAllocator, RefusesWhatCannotFit) {
  AtlasAllocator allocator(64, 32);
  EXPECT_FALSE(allocator.allocate(0, 4));
  EXPECT_FALSE(allocator.allocate(4, 0));
  EXPECT_FALSE(allocator.allocate(65, 4));
  EXPECT_FALSE(allocator.allocate(4, 33));
  // A request of the whole area takes it all; nothing else fits then.
  auto whole = allocator.allocate(64, 32);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->x, 0);
  EXPECT_EQ(whole->y, 0);
  EXPECT_FALSE(allocator.allocate(1, 1));
  EXPECT_TRUE(allocator.deallocate(whole->id));
  EXPECT_FALSE(allocator.deallocate(whole->id));
  EXPECT_TRUE(allocator.is_empty());
}

TEST(AtlasAllocator, EmptiedShelvesGiveTheirRowsBack) {
  AtlasAllocator allocator(100, 100);
  // Three shelves of 20 rows (bucket of 17..20), then the middle one empties.
  auto a = allocator.allocate(100, 17);
  auto b = allocator.allocate(100, 20);
  auto c = allocator.allocate(100, 18);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(b->y, 20);
  EXPECT_EQ(c->y, 40);
  ASSERT_TRUE(allocator.deallocate(b->id));
  // Rows 20..40 are free but too few for 40 rows: those go below the last shelf.
  auto tall = allocator.allocate(100, 40);
  ASSERT_TRUE(tall);
  EXPECT_EQ(tall->y, 60);
  ASSERT_TRUE(allocator.deallocate(c->id));
  // Rows 20..60 are one free run now: a 40-row shelf fits there.
  auto second_tall = allocator.allocate(10, 40);
  ASSERT_TRUE(second_tall);
  EXPECT_EQ(second_tall->y, 20);
}

TEST(AtlasAllocator, SixteenBitCoordinates) {
  AtlasAllocator allocator(100000, 70000);
  EXPECT_EQ(allocator.width(), MAX_SIDE);
  EXPECT_EQ(allocator.height(), MAX_SIDE);
  auto corner = allocator.allocate(MAX_SIDE, 1);
  ASSERT_TRUE(corner);
  auto last = allocator.allocate(1, MAX_SIDE - 4);
  ASSERT_TRUE(last);
  EXPECT_EQ(std::uint32_t(last->y) + MAX_SIDE - 4, MAX_SIDE);
}

// Random allocations and frees: no two live rectangles overlap, none leaves
// the area, freeing returns exactly what was taken (the area is empty at the
// end and whole-area requests fit again).
TEST(AtlasAllocator, RandomSequencesNeverOverlapAndFreeEverything) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    const std::uint32_t width = 64 + random() % 512;
    const std::uint32_t height = 64 + random() % 512;
    AtlasAllocator allocator(width, height);
    std::map<std::uint32_t, Rect> live;
    for (int step = 0; step < 2000; ++step) {
      const bool free_one = !live.empty() && random() % 100 < 40;
      if (free_one) {
        auto it = std::next(live.begin(), std::ptrdiff_t(random() % live.size()));
        ASSERT_TRUE(allocator.deallocate(it->first));
        live.erase(it);
        continue;
      }
      // Mostly glyph sizes, sometimes a large picture.
      const bool large = random() % 20 == 0;
      const std::uint32_t w = large ? 1 + random() % width : 1 + random() % 40;
      const std::uint32_t h = large ? 1 + random() % height : 1 + random() % 40;
      auto allocation = allocator.allocate(w, h);
      if (!allocation) continue;
      Rect rect{allocation->x, allocation->y, w, h};
      ASSERT_LE(rect.x + rect.width, width) << "seed " << seed;
      ASSERT_LE(rect.y + rect.height, height) << "seed " << seed;
      ASSERT_FALSE(live.contains(allocation->id)) << "seed " << seed;
      for (const auto& [id, other] : live) ASSERT_FALSE(overlap(rect, other)) << "seed " << seed << " ids " << id;
      live.emplace(allocation->id, rect);
      ASSERT_EQ(allocator.live_count(), live.size());
    }
    for (const auto& [id, rect] : live) ASSERT_TRUE(allocator.deallocate(id)) << "seed " << seed;
    EXPECT_TRUE(allocator.is_empty()) << "seed " << seed;
    auto whole = allocator.allocate(width, height);
    ASSERT_TRUE(whole) << "seed " << seed;
    EXPECT_EQ(whole->x, 0);
    EXPECT_EQ(whole->y, 0);
  }
}

}  // namespace
}  // namespace zeph_gpu_renderer::renderer::atlas_allocator
