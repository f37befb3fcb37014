#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zeph_scheduler/inline_vec.hpp"
#include "zeph_scheduler/small_vec.hpp"

namespace zeph {
namespace {

// No default constructor; counts live objects so leaks and double
// destructions show.
struct Tracked {
  explicit Tracked(int v, int* live_count) : value(v), live(live_count) { ++*live; }
  Tracked(const Tracked& other) : value(other.value), live(other.live) { ++*live; }
  Tracked(Tracked&& other) noexcept : value(other.value), live(other.live) { ++*live; }
  Tracked& operator=(const Tracked&) = default;
  Tracked& operator=(Tracked&&) = default;
  ~Tracked() { --*live; }
  bool operator==(const Tracked& other) const { return value == other.value; }
  int value;
  int* live;
};

template <class V>
std::vector<int> values(const V& vec) {
  std::vector<int> out;
  for (const auto& item : vec) out.push_back(item.value);
  return out;
}

TEST(SmallVec, StaysInlineUpToItsCapacityThenSpillsAndKeepsEveryValue) {
  int live = 0;
  {
    SmallVec<Tracked, 3> vec;
    for (int i = 0; i < 3; ++i) vec.emplace_back(i, &live);
    EXPECT_FALSE(vec.spilled());
    vec.emplace_back(3, &live);
    EXPECT_TRUE(vec.spilled());
    vec.insert(1, Tracked(10, &live));
    EXPECT_EQ(values(vec), (std::vector<int>{0, 10, 1, 2, 3}));
    vec.erase(0, 2);
    EXPECT_EQ(values(vec), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(live, 3);

    SmallVec<Tracked, 3> copy = vec;
    SmallVec<Tracked, 3> moved = std::move(vec);
    EXPECT_EQ(values(copy), values(moved));
    EXPECT_TRUE(vec.empty());
    EXPECT_EQ(moved.pop_back().value, 3);
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(live, 3);  // the copy's
  }
  EXPECT_EQ(live, 0);
}

TEST(SmallVec, MovingAnInlineVectorMovesItsValues) {
  int live = 0;
  {
    SmallVec<Tracked, 4> a;
    a.emplace_back(1, &live);
    a.emplace_back(2, &live);
    SmallVec<Tracked, 4> b;
    b.emplace_back(9, &live);
    b = std::move(a);
    EXPECT_EQ(values(b), (std::vector<int>{1, 2}));
    EXPECT_FALSE(b.spilled());
    // Pushing a value of the vector itself while it grows.
    b.emplace_back(3, &live);
    b.emplace_back(4, &live);
    b.push_back(b[0]);
    EXPECT_EQ(values(b), (std::vector<int>{1, 2, 3, 4, 1}));
  }
  EXPECT_EQ(live, 0);
}

TEST(SmallVec, ComparesLexicographically) {
  using Path = SmallVec<long, 2>;
  EXPECT_LT((Path{1, 5}), (Path{2, 0}));
  EXPECT_LT((Path{1}), (Path{1, 0}));
  EXPECT_EQ((Path{1, 2, 3}), (Path{1, 2, 3}));
  EXPECT_GT((Path{-1, 4, 4}), (Path{-2}));
}

TEST(InlineVec, HoldsValuesWithoutDefaultConstructorsAndStopsWhenFull) {
  int live = 0;
  {
    InlineVec<Tracked, 4> vec;
    vec.emplace_back(1, &live);
    vec.emplace_back(2, &live);
    vec.insert(0, Tracked(0, &live));
    InlineVec<Tracked, 4> copy = vec;
    vec.drain_front(1);
    EXPECT_EQ(values(vec), (std::vector<int>{1, 2}));
    EXPECT_EQ(values(copy), (std::vector<int>{0, 1, 2}));
    copy.emplace_back(3, &live);
    EXPECT_TRUE(copy.full());
    EXPECT_DEATH(copy.emplace_back(4, &live), "item should fit into fixed size ArrayVec");
  }
  EXPECT_EQ(live, 0);
}

}  // namespace
}  // namespace zeph
