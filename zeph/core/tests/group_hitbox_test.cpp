// The group hitbox registry answers the hitbox last pushed under a name,
// keyed by the name's text whatever its storage, and is made on first use.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/death.hpp"
#include "test_platform.hpp"
#include "zeph/app.hpp"
#include "zeph/elements/div/group_hitbox.hpp"

namespace zeph::elements::div {
namespace {

struct GroupHitboxTest : ::testing::Test {
  std::shared_ptr<zeph::testing::TestPlatform> platform = std::make_shared<zeph::testing::TestPlatform>();
  std::shared_ptr<app::AppCell> cell = app::App::create(platform);
};

TEST_F(GroupHitboxTest, UnknownNameGivesNoneAndTheFirstLookupMakesTheRegistryOnce) {
  int changes = 0;
  auto subscription = cell->update([&](app::App& app) {
    return app.observe_global<GroupHitboxRegistry>([&](app::App&) { return ++changes, true; });
  });
  cell->update([&](app::App& app) {
    EXPECT_FALSE(app.has_global<GroupHitboxRegistry>());
    EXPECT_EQ(group_hitbox("toolbar", app), std::nullopt);
    EXPECT_TRUE(app.has_global<GroupHitboxRegistry>());
    EXPECT_TRUE(app.global<GroupHitboxRegistry>().groups.empty());
  });
  EXPECT_EQ(changes, 1);
}

TEST_F(GroupHitboxTest, LastPushedIdWins) {
  cell->update([&](app::App& app) {
    GroupHitboxRegistry::push("row", 3, app);
    GroupHitboxRegistry::push("row", 9, app);
    GroupHitboxRegistry::push("other", 4, app);
    EXPECT_EQ(group_hitbox("row", app), 9u);
    EXPECT_EQ(GroupHitboxRegistry::top("other", app), 4u);
    EXPECT_EQ(group_hitbox("missing", app), std::nullopt);
  });
}

TEST_F(GroupHitboxTest, EqualTextsFindOneEntryWhateverTheirStorage) {
  const std::string long_name(40, 'g');
  cell->update([&](app::App& app) {
    GroupHitboxRegistry::push(SharedString("hover-row"), 1, app);
    EXPECT_EQ(group_hitbox(SharedString::from_static("hover-row"), app), 1u);
    GroupHitboxRegistry::push(SharedString::from_static(long_name), 2, app);
    EXPECT_EQ(group_hitbox(SharedString(long_name), app), 2u);
    EXPECT_EQ(app.global<GroupHitboxRegistry>().groups.size(), 2u);
  });
}

TEST_F(GroupHitboxTest, APopUncoversTheEarlierIdAndLeavesTheEntry) {
  cell->update([&](app::App& app) {
    GroupHitboxRegistry::push("row", 3, app);
    GroupHitboxRegistry::push("row", 9, app);
    GroupHitboxRegistry::pop("row", app);
    EXPECT_EQ(group_hitbox("row", app), 3u);
    GroupHitboxRegistry::pop("row", app);
    EXPECT_EQ(group_hitbox("row", app), std::nullopt);
    EXPECT_TRUE(app.global<GroupHitboxRegistry>().groups.contains("row"));
  });
}

using GroupHitboxDeathTest = GroupHitboxTest;

TEST_F(GroupHitboxDeathTest, PoppingAGroupNeverPushedStops) {
  EXPECT_DEATH(cell->update([&](app::App& app) { GroupHitboxRegistry::pop("nowhere", app); }),
               zeph::testing::exact_message("called `Option::unwrap()` on a `None` value"));
}

}  // namespace
}  // namespace zeph::elements::div
