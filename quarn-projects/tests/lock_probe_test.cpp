#include "quarn_projects/lock_probe.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "project_fixture.hpp"

using namespace quarn_projects;
using project_testing::EditorStandIn;
using project_testing::ProjectTest;

TEST_F(ProjectTest, AProjectIsLockedWhileAnEditorStandInHoldsItsLockFile) {
  const auto game = make_project("Game");
  EXPECT_FALSE(is_project_locked(game.string()));
  EXPECT_FALSE(std::filesystem::exists(game / "Temp"));
  EditorStandIn editor(game);
  ASSERT_TRUE(editor.holding());
  EXPECT_TRUE(is_project_locked(game.string()));
  EXPECT_TRUE(is_project_locked(game.string() + "/"));
  EXPECT_EQ(editor.process.finish(), 0);
  EXPECT_FALSE(is_project_locked(game.string()));
}

TEST_F(ProjectTest, ConcurrentProbesOfOnePathNeverSeeEachOther) {
  const auto game = make_project("Game");
  temp.write_file("Game/Temp/VornaLockfile", "");
  std::atomic<int> held{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) held += is_project_locked(game.string()) ? 1 : 0;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(held.load(), 0);
}

TEST_F(ProjectTest, TheSoleOpenProject) {
  EXPECT_FALSE(sole_open_project());
  make_registry();
  const auto a = make_project("A");
  const auto b = make_project("B");
  put_row(a.string(), R"({"lastModified":2})");
  put_row(b.string(), R"({"lastModified":1})");
  EXPECT_FALSE(sole_open_project());
  EditorStandIn editor_b(b);
  ASSERT_TRUE(editor_b.holding());
  EXPECT_EQ(sole_open_project(), b.string());
  EditorStandIn editor_a(a);
  ASSERT_TRUE(editor_a.holding());
  EXPECT_FALSE(sole_open_project());
}
