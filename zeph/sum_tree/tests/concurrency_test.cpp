// Trees shared across threads: readers walk their own copies with their own
// cursors while the owner keeps changing its handle. Copy-on-write must never
// change a node another thread can still reach (ThreadSanitizer builds check
// the memory accesses; every build checks what the readers see).

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "test_items.hpp"
#include "zeph/sum_tree/cursor.hpp"

namespace zeph::sum_tree::test_items {
namespace {

const Cx cx;

TEST(SumTreeThreads, ReadersWithTheirOwnCursorsSeeConsistentVersionsWhileTheOwnerChanges) {
  Tree owned = Tree::from_iter(numbered(0, 300), cx);
  std::mutex published_lock;
  Tree published = owned;
  std::atomic<bool> done{false};
  std::atomic<int> inconsistent{0};
  std::atomic<int> reads{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        Tree snapshot(cx);
        {
          std::lock_guard guard(published_lock);
          snapshot = published;
        }
        auto cursor = snapshot.cursor<Count>(cx);
        std::uint64_t seen = 0;
        std::int64_t previous = -1;
        while (const KeyItem* item = cursor.next_item()) {
          if (item->key <= previous) ++inconsistent;
          previous = item->key;
          ++seen;
        }
        if (seen != snapshot.summary().count) ++inconsistent;
        cursor.seek(Count{seen / 2}, Bias::Right);
        if (seen > 0 && cursor.start().value != seen / 2) ++inconsistent;
        ++reads;
      }
    });
  }

  std::int64_t next_key = 1'000'000;
  for (int change = 0; change < 400; ++change) {
    switch (change % 3) {
      case 0:
        owned.push(KeyItem{next_key++, 1, false}, cx);
        break;
      case 1:
        owned.insert_or_replace<KeySummary>(KeyItem{static_cast<std::int64_t>(change % 300), 2, false}, cx);
        break;
      case 2: {
        auto cursor = owned.cursor<Count>(cx);
        Tree kept = cursor.slice(Count{1}, Bias::Right);
        cursor.seek_forward(Count{2}, Bias::Right);
        kept.append(cursor.suffix(), cx);
        owned = kept;
        break;
      }
    }
    if (change % 4 == 0) {
      std::lock_guard guard(published_lock);
      published = owned;
    }
  }
  while (reads.load() < 8) std::this_thread::yield();
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(inconsistent.load(), 0);
  EXPECT_FALSE(owned.invariant_violation(cx).has_value());
}

}  // namespace
}  // namespace zeph::sum_tree::test_items
