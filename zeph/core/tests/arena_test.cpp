// The element arena: chunk growth and reuse, drop order, reference validity,
// scopes around draws and the thread's fallback arena.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/panic.hpp"
#include "support/death.hpp"
#include "support/log_capture.hpp"
#include "test_platform.hpp"
#include "zeph/app.hpp"
#include "zeph/arena.hpp"
#include "zeph/window/element_arena.hpp"

namespace zeph::arena {
namespace {

using testing::exact_message;
using testing::LogCapture;

constexpr std::size_t kMiB = kElementArenaChunkSize;

template <std::size_t N>
struct Block {
  std::array<std::byte, N> bytes{};
};

// Records its drop in a shared journal, once per value.
struct DropProbe {
  std::shared_ptr<std::vector<int>> journal;
  int id = 0;
  bool throw_on_drop = false;
  DropProbe(std::shared_ptr<std::vector<int>> j, int i, bool t = false) : journal(std::move(j)), id(i), throw_on_drop(t) {}
  DropProbe(DropProbe&& other) noexcept
      : journal(std::move(other.journal)), id(std::exchange(other.id, -1)), throw_on_drop(other.throw_on_drop) {}
  ~DropProbe() noexcept(false) {
    if (id < 0) return;
    journal->push_back(id);
    if (throw_on_drop) throw foundation::PanicError("drop failed");
  }
};

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

TEST(Arena, AFrameOverOneChunkGrowsOnceLogsAndIsReusedAfterTheClear) {
  LogCapture log;
  Arena arena(kMiB);
  ASSERT_EQ(arena.chunk_count(), 1u);
  // Sixteen 64 KiB blocks fill the first chunk exactly.
  std::vector<ArenaRef<Block<64 * 1024>>> first_frame;
  for (int i = 0; i < 16; ++i) first_frame.push_back(arena.alloc(Block<64 * 1024>{}));
  EXPECT_EQ(arena.chunk_count(), 1u) << "a value ending exactly at the chunk's end fits";
  EXPECT_TRUE(log.messages("zeph::arena").empty());
  auto spill = arena.alloc(Block<64>{});
  EXPECT_EQ(arena.chunk_count(), 2u);
  EXPECT_EQ(arena.current_chunk(), 1u);
  EXPECT_EQ(log.messages("zeph::arena"), std::vector<std::string>{"increased element arena capacity to 2048kb"});
  const std::uintptr_t first_start = address(first_frame.front().get());
  const std::uintptr_t second_start = address(spill.get());

  arena.clear();
  log.clear();
  std::vector<ArenaRef<Block<64 * 1024>>> second_frame;
  for (int i = 0; i < 16; ++i) second_frame.push_back(arena.alloc(Block<64 * 1024>{}));
  auto again = arena.alloc(Block<64>{});
  EXPECT_EQ(arena.chunk_count(), 2u);
  EXPECT_EQ(address(second_frame.front().get()), first_start);
  EXPECT_EQ(address(again.get()), second_start);
  EXPECT_TRUE(log.messages("zeph::arena").empty());
}

TEST(Arena, TheGrowthLineIsLeftOutBelowTraceAndTheGrowthIsTheSame) {
  LogCapture log(foundation::log::Level::Debug);
  Arena arena(kMiB);
  (void)arena.alloc(Block<kMiB - 8>{});
  (void)arena.alloc(Block<16>{});
  EXPECT_EQ(arena.chunk_count(), 2u);
  EXPECT_TRUE(log.lines().empty());
}

TEST(Arena, ALaterSmallValueNeverFallsBackIntoTheGapOfAnEarlierChunk) {
  Arena arena(1024);
  auto a = arena.alloc(Block<600>{});
  auto b = arena.alloc(Block<600>{});  // does not fit the remaining 424 bytes
  auto c = arena.alloc(Block<8>{});    // would fit chunk 0, goes after b
  EXPECT_EQ(arena.current_chunk(), 1u);
  EXPECT_EQ(address(c.get()), address(b.get()) + 600);
  EXPECT_EQ(address(a.get()) % 8, 0u);
}

TEST(Arena, ValuesAreAlignedToTheirTypeAndDoNotOverlap) {
  struct alignas(16) Wide {
    double v[2];
  };
  Arena arena(4096);
  auto byte = arena.alloc(std::uint8_t{1});
  auto word = arena.alloc(std::uint64_t{2});
  auto another_byte = arena.alloc(std::uint8_t{3});
  auto wide = arena.alloc(Wide{{1.0, 2.0}});
  EXPECT_EQ(address(word.get()) % 8, 0u);
  EXPECT_EQ(address(word.get()), address(byte.get()) + 8) << "the skipped bytes stay empty";
  EXPECT_EQ(address(wide.get()) % 16, 0u);
  EXPECT_GT(address(wide.get()), address(another_byte.get()));
  EXPECT_EQ(*byte, 1u);
  EXPECT_EQ(*word, 2u);
  EXPECT_EQ(*another_byte, 3u);
}

TEST(Arena, TheClearDropsEveryValueOnceInPlacementOrder) {
  auto journal = std::make_shared<std::vector<int>>();
  Arena arena(64);
  // Spread over several chunks, so the order does not follow the chunks.
  for (int i = 0; i < 10; ++i) (void)arena.alloc(DropProbe(journal, i));
  EXPECT_GT(arena.chunk_count(), 1u);
  EXPECT_TRUE(journal->empty()) << "placement moves, it never drops the placed value";
  arena.clear();
  EXPECT_EQ(*journal, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  arena.clear();
  EXPECT_EQ(journal->size(), 10u) << "a second clear drops nothing more";
}

TEST(Arena, AFailingDropDoesNotKeepTheLaterValuesFromBeingDropped) {
  auto journal = std::make_shared<std::vector<int>>();
  Arena arena(kMiB);
  (void)arena.alloc(DropProbe(journal, 1));
  (void)arena.alloc(DropProbe(journal, 2, true));
  (void)arena.alloc(DropProbe(journal, 3, true));
  (void)arena.alloc(DropProbe(journal, 4));
  EXPECT_THROW(arena.clear(), foundation::PanicError);
  EXPECT_EQ(*journal, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(arena.value_count(), 0u);
  // The arena is usable again: the next frame starts at the first chunk.
  auto next = arena.alloc(7);
  EXPECT_EQ(*next, 7);
  EXPECT_EQ(arena.current_chunk(), 0u);
}

TEST(Arena, AReferenceFromBeforeTheClearStopsTheProgramAndOneFromAfterWorks) {
  Arena arena(kMiB);
  auto before = arena.alloc(41);
  auto sibling = arena.alloc(42);
  EXPECT_TRUE(before.validity().same_generation(sibling.validity()));
  arena.clear();
  auto after = arena.alloc(43);
  EXPECT_EQ(*after, 43);
  EXPECT_FALSE(before.is_valid());
  EXPECT_FALSE(sibling.is_valid());
  EXPECT_DEATH((void)*before, exact_message("attempted to dereference an ArenaRef after its Arena was cleared"));
  EXPECT_DEATH((void)*sibling, exact_message("attempted to dereference an ArenaRef after its Arena was cleared"));
}

TEST(Arena, MisuseStopsWithItsMessage) {
  struct Case {
    const char* name;
    void (*misuse)();
    std::string message;
  };
  const Case cases[] = {
      {"a value larger than a 1 MiB chunk", [] { Arena(kMiB).alloc(Block<kMiB + 8>{}); },
       "Arena chunk_size of 1048576 is too small to allocate 1048584 bytes"},
      {"a value larger than a small chunk, after one growth",
       [] {
         Arena arena(64);
         (void)arena.alloc(Block<8>{});
         arena.alloc(Block<100>{});
       },
       "Arena chunk_size of 64 is too small to allocate 100 bytes"},
      {"a chunk size of zero", [] { Arena arena(0); }, "called `Result::unwrap()` on an `Err` value: LayoutError"},
      {"end_scope without begin_scope", [] { Arena(64).end_scope(); },
       "Arena::end_scope called without a matching begin_scope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.misuse(), exact_message(c.message));
  }
}

// Places a value when the thread ends, after the thread's fallback arena,
// made later, was destroyed.
struct PlacesAtThreadEnd {
  bool armed = false;
  ~PlacesAtThreadEnd() {
    if (armed) (void)alloc_in_current(1);
  }
};

TEST(Arena, TheFallbackArenaIsMadeOnFirstUseAndNeverAgainOnceItsThreadEnds) {
  std::thread([] {
    EXPECT_EQ(&placement_arena(), &fallback_arena());
    (void)alloc_in_current(1);
    (void)alloc_in_current(2);
    EXPECT_EQ(fallback_arena().borrow()->chunk_size(), kMiB);
    EXPECT_EQ(fallback_arena().borrow()->value_count(), 2u) << "the second placement found the same arena";
  }).join();
  EXPECT_DEATH(std::thread([] {
                 thread_local PlacesAtThreadEnd placer;
                 placer.armed = true;
                 (void)alloc_in_current(1);
               }).join(),
               exact_message("cannot access a Thread Local Storage value during or after destruction: AccessError"));
}

TEST(Arena, APlacementThatPlacesAgainWhileTheArenaIsBorrowedStops) {
  struct Nesting {
    Nesting() = default;
    Nesting(Nesting&&) { (void)alloc_in_current(1); }
  };
  EXPECT_DEATH((void)alloc_in_current(Nesting{}), "already borrowed");
}

struct ScopeTest : ::testing::Test {
  std::shared_ptr<zeph::testing::TestPlatform> platform = std::make_shared<zeph::testing::TestPlatform>();
  std::shared_ptr<app::AppCell> cell = app::App::create(platform);
};

TEST_F(ScopeTest, ADrawPlacesInTheApplicationsArenaAndOtherPlacementsGoToTheThreadsOwn) {
  cell->update([](app::App& app) {
    ArenaCell& frame_arena = app.element_arena();
    auto outside_before = alloc_in_current(1);
    EXPECT_EQ(fallback_arena().borrow()->value_count(), 1u);
    EXPECT_EQ(&placement_arena(), &fallback_arena());

    auto scope = window::ElementArenaScope::enter(frame_arena);
    EXPECT_EQ(current_arena(), &frame_arena);
    auto inside = alloc_in_current(2);
    EXPECT_EQ(frame_arena.borrow()->value_count(), 1u);
    // Another thread has no current arena: its placements stay on it.
    std::thread([] {
      EXPECT_EQ(current_arena(), nullptr);
      (void)alloc_in_current(3);
      EXPECT_EQ(fallback_arena().borrow()->value_count(), 1u);
    }).join();
    auto token = std::move(scope).exit(frame_arena);
    EXPECT_EQ(current_arena(), nullptr);

    auto outside_after = alloc_in_current(4);
    std::move(token).clear(app);
    EXPECT_FALSE(inside.is_valid());
    EXPECT_TRUE(outside_before.is_valid()) << "the frame's clear leaves the fallback arena alone";
    EXPECT_EQ(*outside_after, 4);
    EXPECT_EQ(fallback_arena().borrow()->value_count(), 2u);
  });
}

TEST_F(ScopeTest, ANestedDrawDefersItsClearToTheOuterDraw) {
  LogCapture log;
  cell->update([&](app::App& app) {
    ArenaCell& frame_arena = app.element_arena();
    auto journal = std::make_shared<std::vector<int>>();
    auto outer = window::ElementArenaScope::enter(frame_arena);
    (void)alloc_in_current(DropProbe(journal, 1));
    {
      auto inner = window::ElementArenaScope::enter(frame_arena);
      EXPECT_EQ(frame_arena.borrow()->scope_count(), 2u);
      (void)alloc_in_current(DropProbe(journal, 2));
      auto inner_token = std::move(inner).exit(frame_arena);
      EXPECT_EQ(current_arena(), &frame_arena) << "the outer draw's arena is current again";
      std::move(inner_token).clear(app);
    }
    EXPECT_TRUE(journal->empty());
    EXPECT_EQ(log.messages("zeph::arena"),
              std::vector<std::string>{"deferring arena clear; 1 enclosing scope(s) still active"});
    auto token = std::move(outer).exit(frame_arena);
    std::move(token).clear(app);
    EXPECT_EQ(*journal, (std::vector<int>{1, 2}));
    EXPECT_TRUE(log.messages("zeph::window").empty());
  });
}

TEST_F(ScopeTest, AScopeDroppedWithoutExitLogsUnlessADrawIsUnwinding) {
  constexpr const char* kNeverRequested =
      "ElementArenaScope dropped without calling exit(); the arena clear for this draw was never requested";
  LogCapture log;
  cell->update([&](app::App& app) {
    ArenaCell& frame_arena = app.element_arena();
    { auto forgotten = window::ElementArenaScope::enter(frame_arena); }
    EXPECT_EQ(log.messages("zeph::window"), std::vector<std::string>{kNeverRequested});
    EXPECT_EQ(frame_arena.borrow()->scope_count(), 0u);
    log.clear();

    // A draw that panics half-way: the scope ends quietly during the unwind.
    auto outer = window::ElementArenaScope::enter(frame_arena);
    EXPECT_THROW(
        {
          auto draw = window::ElementArenaScope::enter(frame_arena);
          (void)alloc_in_current(5);
          foundation::panic("render failed");
        },
        foundation::PanicError);
    EXPECT_TRUE(log.messages("zeph::window").empty());
    EXPECT_EQ(frame_arena.borrow()->scope_count(), 1u);
    EXPECT_EQ(current_arena(), &frame_arena);
    std::move(std::move(outer).exit(frame_arena)).clear(app);
    EXPECT_EQ(current_arena(), nullptr);
    EXPECT_EQ(frame_arena.borrow()->value_count(), 0u);
  });
}

TEST_F(ScopeTest, ScopeAndTokenMisuseStopWithTheirMessages) {
  EXPECT_DEATH(cell->update([](app::App& app) {
    ArenaCell other(64);
    auto scope = window::ElementArenaScope::enter(app.element_arena());
    (void)std::move(scope).exit(other);
  }),
               exact_message("ElementArenaScope::exit called with a different arena than was entered"));
  auto other_app = app::App::create(std::make_shared<zeph::testing::TestPlatform>());
  ArenaCell* theirs = other_app->update([](app::App& a) { return &a.element_arena(); });
  EXPECT_DEATH(cell->update([&](app::App& app) {
    auto token = window::ElementArenaScope::enter(*theirs).exit(*theirs);
    std::move(token).clear(app);
  }),
               exact_message("ArenaClearNeeded::clear called with a different App than the draw ran against"));
}

}  // namespace
}  // namespace zeph::arena
