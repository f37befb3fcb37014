// A program of its own: it counts every allocation of the process, to show
// that a steady frame places its elements without allocating.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "zeph/arena.hpp"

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
  const std::size_t before = allocations.load();
  place_frame(arena);
  EXPECT_EQ(allocations.load() - before, 0u) << "placements of a frame no larger than an earlier one allocate nothing";
  EXPECT_EQ(arena.chunk_count(), 2u);
  const std::size_t before_clear = allocations.load();
  arena.clear();
  EXPECT_EQ(allocations.load() - before_clear, 1u) << "a clear allocates only the next generation's validity record";
}

}  // namespace
}  // namespace zeph::arena
