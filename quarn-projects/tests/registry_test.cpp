#include "quarn_projects/registry.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "project_fixture.hpp"
#include "quarn_store/json_library.hpp"

using namespace quarn_projects;
using project_testing::ProjectTest;

class ProjectRegistryTest : public ProjectTest {
 protected:
  void write_legacy(const std::string& text) const { temp.write_file("xdg/vornaquarn/projects-v1.json", text); }
};

TEST_F(ProjectRegistryTest, TheFirstWriterOpenWritesTheMarkerAndImportsNothing) {
  auto connection = open_project_registry();
  ASSERT_TRUE(connection) << connection.error().full_text();
  EXPECT_EQ(sql("SELECT key, value FROM meta;"), "projects_json_migrated|1\n");
  EXPECT_EQ(sql("SELECT count(*) FROM projects;"), "0\n");
}

TEST_F(ProjectRegistryTest, AValidOlderListIsImportedOnceWithOneTime) {
  write_legacy(R"({"data":{"/p/a":{"path":"/p/a","title":"A"},"/p/b":{"title":"B","path":1}}})");
  ASSERT_TRUE(open_project_registry());
  EXPECT_EQ(sql("SELECT path, data FROM projects ORDER BY path;"),
            "/p/a|{\"path\":\"/p/a\",\"title\":\"A\"}\n/p/b|{\"title\":\"B\",\"path\":1}\n");
  EXPECT_EQ(sql("SELECT count(DISTINCT updated_at) FROM projects;"), "1\n");
  sql("DELETE FROM projects WHERE path = '/p/b';");
  ASSERT_TRUE(open_project_registry());
  EXPECT_EQ(sql("SELECT count(*) FROM projects;"), "1\n");
}

TEST_F(ProjectRegistryTest, AnExistingRowKeepsItsDataAndTime) {
  make_registry();
  sql("DELETE FROM meta;");
  put_row("/p/a", R"({"title":"mine"})", 77);
  write_legacy(R"({"data":{"/p/a":{"path":"/p/a","title":"old"}}})");
  ASSERT_TRUE(open_project_registry());
  EXPECT_EQ(sql("SELECT data, updated_at FROM projects;"), "{\"title\":\"mine\"}|77\n");
}

TEST_F(ProjectRegistryTest, AMalformedOlderListIsLoggedAndRetriedAfterRepair) {
  write_legacy(R"({"data":{"/p/a":{"path":"/p/a"},"/p/b":{"title":"no path"}}})");
  ASSERT_TRUE(open_project_registry());
  EXPECT_EQ(sql("SELECT count(*) FROM meta;"), "0\n");
  EXPECT_EQ(sql("SELECT count(*) FROM projects;"), "0\n");
  EXPECT_TRUE(project_testing::logged(
      "quarn-projects/src/projects|projects-v1.json is present but unreadable or malformed; leaving "
      "projects_json_migrated unset so a repaired file still imports"));
  write_legacy(R"({"data":{"/p/a":{"path":"/p/a"}}})");
  ASSERT_TRUE(open_project_registry());
  EXPECT_EQ(sql("SELECT path FROM projects;"), "/p/a\n");
  EXPECT_EQ(sql("SELECT count(*) FROM meta;"), "1\n");
}

TEST_F(ProjectRegistryTest, LegacyOutcomes) {
  struct Case {
    const char* text;
    LegacyProjects::Kind kind;
  } cases[] = {
      {R"({"data":{}})", LegacyProjects::Kind::Entries},
      {R"([])", LegacyProjects::Kind::Unreadable},
      {R"({"other":{}})", LegacyProjects::Kind::Unreadable},
      {R"({"data":[]})", LegacyProjects::Kind::Unreadable},
      {R"({"data":{"/a":5}})", LegacyProjects::Kind::Unreadable},
      {"{", LegacyProjects::Kind::Unreadable},
  };
  EXPECT_EQ(read_legacy_projects(config()).kind, LegacyProjects::Kind::Missing);
  for (const auto& c : cases) {
    write_legacy(c.text);
    EXPECT_EQ(read_legacy_projects(config()).kind, c.kind) << c.text;
  }
}

TEST_F(ProjectRegistryTest, AnOlderListThatCannotBeExaminedIsNotMissing) {
  // A link loop fails the status query with "too many levels of links", not
  // "not found": the import must stay pending instead of being marked done.
  std::filesystem::create_directories(config());
  std::filesystem::create_symlink(config() / "projects-v1.json", config() / "projects-v1.json");
  EXPECT_EQ(read_legacy_projects(config()).kind, LegacyProjects::Kind::Unreadable);
  ASSERT_TRUE(open_project_registry());
  EXPECT_EQ(sql("SELECT count(*) FROM meta;"), "0\n");

  std::filesystem::remove(config() / "projects-v1.json");
  std::filesystem::create_symlink(config() / "gone.json", config() / "projects-v1.json");
  EXPECT_EQ(read_legacy_projects(config()).kind, LegacyProjects::Kind::Missing);
}

TEST_F(ProjectRegistryTest, RowQueriesNeverCreateTheFile) {
  EXPECT_FALSE(is_registered("/p/a"));
  EXPECT_EQ(read_version_facts("/p/a"), VersionFacts{});
  EXPECT_FALSE(std::filesystem::exists(db()));
  make_registry();
  put_row("/p/a", R"({"version":"2022.3.5f1"})");
  put_row("/p/n", R"({"version":"1","changeset":5})");
  put_row("/p/all", R"({"version":"v","architecture":"x86_64","changeset":"c"})");
  EXPECT_TRUE(is_registered("/p/a"));
  EXPECT_FALSE(is_registered("/p/a/"));
  EXPECT_EQ(read_version_facts("/p/a"), (VersionFacts{"2022.3.5f1", std::nullopt, std::nullopt}));
  EXPECT_EQ(read_version_facts("/p/n"), VersionFacts{});
  EXPECT_EQ(read_version_facts("/p/all"), (VersionFacts{"v", "x86_64", "c"}));
}

TEST_F(ProjectRegistryTest, EditsOfOneRecordAreSerialisedAcrossConnections) {
  make_registry();
  put_row("/p/a", R"({"title":"A"})");
  constexpr int kThreads = 4, kEdits = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEdits; ++i) {
        auto connection = open_project_registry();
        ASSERT_TRUE(connection);
        auto edited = edit_record(*connection, "/p/a", NonObject::Refuse, [&](quarn_store::Json& object) {
          const auto count = object.value("count", 0);
          quarn_store::set_member(object, "count", count + 1);
          quarn_store::set_member(object, "t" + std::to_string(t), i);
        });
        ASSERT_TRUE(edited) << edited.error().full_text();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto value = *quarn_store::parse_json(row_data("/p/a"));
  EXPECT_EQ(value["count"], kThreads * kEdits);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(value["t" + std::to_string(t)], kEdits - 1);
}

TEST_F(ProjectRegistryTest, AnEditLeavesNoTransactionBehindWhenItFails) {
  make_registry();
  put_row("/p/arr", "[1]");
  auto connection = open_project_registry();
  ASSERT_TRUE(connection);
  auto missing = edit_record(*connection, "/p/none", NonObject::NullAsEmpty, [](quarn_store::Json&) {});
  EXPECT_EQ(missing.error().text(), kNotInRegistry);
  auto array = edit_record(*connection, "/p/arr", NonObject::NullAsEmpty, [](quarn_store::Json&) {});
  EXPECT_EQ(array.error().text(), kNotAnObject);
  EXPECT_FALSE(connection->in_transaction());
  EXPECT_EQ(row_data("/p/arr"), "[1]");
}
