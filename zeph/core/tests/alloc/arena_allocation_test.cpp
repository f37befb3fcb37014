// Runs in the allocation-counting program, to show
// that a steady frame places its elements without allocating.
#include <gtest/gtest.h>

#include "allocation_counter.hpp"

#include "zeph/arena.hpp"

namespace zeph::arena {
namespace {

struct Element {
  std::uint64_t words[6] = {};
  ~Element() { words[0] = 0; }
};

// More than one chunk's worth: 30,000 elements of 48 bytes.
void place_frame(Arena& arena) {
  for (int i = 0; i < 30000; ++i) (void)arena.alloc(Element{});
}

TEST(ArenaAllocation, AfterTheFirstFrameTheChunksAndTheDropListAreReusedWithoutAllocating) {
  Arena arena(kElementArenaChunkSize);
  place_frame(arena);
  ASSERT_EQ(arena.chunk_count(), 2u);
  arena.clear();
  const std::size_t before = allocation_count();
  place_frame(arena);
  EXPECT_EQ(allocation_count() - before, 0u) << "placements of a frame no larger than an earlier one allocate nothing";
  EXPECT_EQ(arena.chunk_count(), 2u);
  const std::size_t before_clear = allocation_count();
  arena.clear();
  EXPECT_EQ(allocation_count() - before_clear, 1u) << "a clear allocates only the next generation's validity record";
}

}  // namespace
}  // namespace zeph::arena
