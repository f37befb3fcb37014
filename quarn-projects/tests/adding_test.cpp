#include "quarn_projects/adding.hpp"

#include <gtest/gtest.h>

#include "project_fixture.hpp"
#include "quarn_projects/excluded_projects.hpp"
#include "quarn_projects/seam.hpp"
#include "quarn_store/json_library.hpp"

using namespace quarn_projects;
using project_testing::ProjectTest;
using quarn_store::Json;

class AddingTest : public ProjectTest {
 protected:
  Json stored(const std::string& path) const { return *quarn_store::parse_json(row_data(path)); }
  std::string excluded() const { return foundation_testing::read_file(config() / "excludedProjectFolders.json"); }
};

TEST_F(AddingTest, ANewRecordFromAFolderInItsMemberOrder) {
  std::filesystem::create_directories(temp / "u" / "Proj" / "Assets");
  temp.write_file("u/Proj/ProjectSettings/ProjectSettings.asset", "PlayerSettings:\n  cloudEnabled: 0\n");
  const std::string path = (temp / "u" / "Proj").string() + "/";
  ASSERT_TRUE(add_project(path, VcsCloudBinding{.vcsProvider = "github", .organizationName = "", .organizationId = "42"}));
  auto record = stored(path);
  EXPECT_GT(record["lastModified"].get<std::int64_t>(), 1'600'000'000'000);
  record.erase("lastModified");
  // The refresh right after the insert adds what the folder says.
  EXPECT_TRUE(record["sourceFingerprint"].get<std::string>().ends_with("|quarn-zeph-derive:5;spn:false;usn:0"));
  record.erase("sourceFingerprint");
  EXPECT_EQ(quarn_store::to_json_text(record),
            R"({"title":"Proj","isCustomEditor":false,"path":")" + path + R"(","containingFolderPath":")" +
                (temp / "u").string() +
                R"(","version":"","architecture":"unknown","isFavorite":false,"cloudEnabled":true,)"
                R"("hasCustomDisplayName":false,"vcsProvider":"github","renderPipeline":"Unknown",)"
                R"("organizationId":"42","corvaneOrgId":"42"})");
  auto again = add_project(path, VcsCloudBinding{});
  EXPECT_EQ(again.error().text(), "project is already in the registry");
  EXPECT_EQ(add_project((temp / "u" / "Proj").string(), VcsCloudBinding{}).error().text(),
            "project is already in the registry");
}

TEST_F(AddingTest, StrictAndLenientReaders) {
  std::filesystem::create_directories(temp / "AssetsOnly" / "Assets");
  auto resolver = make_architecture_resolver();
  EXPECT_EQ(read_project_folder((temp / "AssetsOnly").string(), {}, *resolver).error().text(),
            "not a Vorna project (no ProjectSettings/ProjectVersion.txt)");
  std::filesystem::create_directories(temp / "Nothing");
  EXPECT_EQ(read_project_folder_lenient((temp / "Nothing").string(), {}).error().text(),
            "not a Vorna project (no ProjectSettings/ProjectVersion.txt)");
  const auto odd = make_project("Odd", "m_EditorVersion: soon\nm_EditorVersionWithRevision: soon (r9)\n");
  auto lenient = read_project_folder_lenient(odd.string(), {});
  ASSERT_TRUE(lenient);
  EXPECT_EQ((*lenient)["version"], "");
  EXPECT_EQ((*lenient)["changeset"], "r9");
  EXPECT_EQ(read_project_folder(odd.string(), {}, *resolver).error().text(),
            "ProjectVersion.txt has no valid m_EditorVersion");
}

TEST_F(AddingTest, AddingAtAPathChecksTheFolderAndRenewsAnExistingRow) {
  auto refused = add_project_at("/etc/game");
  ASSERT_FALSE(refused);
  EXPECT_EQ(*refused.error().find<ProjectFolderProblem>(), ProjectFolderProblem::ProtectedLocation);
  EXPECT_EQ(refused.error().text(), "the folder is a protected system location");
  EXPECT_FALSE(std::filesystem::exists(config()));

  const auto project = make_project("Game");
  ASSERT_TRUE(add_project_at(project.string()));
  auto first = stored(project.string());
  EXPECT_EQ(first["version"], "2022.3.5f1");
  EXPECT_EQ(first["changeset"], "abc123");
  sql("UPDATE projects SET data = json_set(data, '$.title', 'Mine', '$.lastModified', 1);");
  temp.write_file("Game/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2023.1.0f1\n");
  ASSERT_TRUE(add_project_at(project.string() + "/"));  // another spelling of the registered folder
  auto second = stored(project.string());
  EXPECT_EQ(second["title"], "Mine");
  EXPECT_EQ(second["version"], "2023.1.0f1");
  EXPECT_FALSE(second.contains("changeset"));
  EXPECT_GT(second["lastModified"].get<std::int64_t>(), 1);
  EXPECT_EQ(sql("SELECT count(*) FROM projects;"), "1\n");
}

TEST_F(AddingTest, TheArchitectureResolverHook) {
  struct Fixed final : ArchitectureResolver {
    std::string architecture_for(std::string_view version, const std::optional<std::string>& revision,
                                 const std::optional<std::string>&) override {
      return std::string(version) + "/" + revision.value_or("-") + "/arm64";
    }
  };
  EXPECT_EQ(fallback_architecture("x86_64"), "x86_64");
  EXPECT_EQ(fallback_architecture("unknown"), "unknown");
  EXPECT_EQ(fallback_architecture(std::nullopt), "unknown");
  ASSERT_TRUE(seam::install({.architecture_resolver = [] { return std::make_unique<Fixed>(); }}));
  EXPECT_FALSE(seam::install({.architecture_resolver = [] { return std::make_unique<Fixed>(); }}));
  const auto project = make_project("Game");
  EXPECT_EQ((*read_project_folder_lenient(project.string(), {}))["architecture"], "2022.3.5f1/abc123/arm64");
}

TEST_F(AddingTest, AddingClearsTheRemovalAndAFailedInsertPutsItBack) {
  const auto project = make_project("Game");
  std::filesystem::create_directories(config());
  temp.write_file("xdg/vornaquarn/excludedProjectFolders.json", R"({"schema_version":"1","data":[")" + project.string() + R"("]})");
  make_registry();
  sql("CREATE TRIGGER refuse BEFORE INSERT ON projects BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
  auto failed = add_project(project.string(), {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "refused by the test");
  EXPECT_EQ(excluded(), R"({"schema_version":"1","data":[")" + project.string() + R"("]})");
  sql("DROP TRIGGER refuse;");
  ASSERT_TRUE(add_project(project.string(), {}));
  EXPECT_EQ(excluded(), R"({"schema_version":"1","data":[]})");
}

TEST_F(AddingTest, RegisteringACreatedProjectReplacesTheRow) {
  make_registry();
  put_row("/p/New", R"({"title":"stale"})");
  ASSERT_TRUE(register_created_project("/p/New", "6000.0.1f1", "", VcsCloudBinding{.cloudProjectId = "c"}));
  auto record = stored("/p/New");
  record.erase("lastModified");
  EXPECT_EQ(quarn_store::to_json_text(record),
            R"({"title":"New","isCustomEditor":false,"path":"/p/New","containingFolderPath":"/p","version":"6000.0.1f1",)"
            R"("architecture":"unknown","isFavorite":false,"cloudEnabled":false,"projectName":"New",)"
            R"("hasCustomDisplayName":false,"cloudProjectId":"c"})");
}

TEST_F(AddingTest, AFailedReplaceOfARegisteredRowReportsItsOwnErrorAndRestoresTheRemoval) {
  // The row was there before the write began and is still there, but the
  // write failed for a reason other than the key: that failure is what the
  // caller hears, and the removal it cleared is put back.
  const auto project = make_project("Made");
  std::filesystem::create_directories(config());
  const std::string listed = R"({"schema_version":"1","data":[")" + project.string() + R"("]})";
  temp.write_file("xdg/vornaquarn/excludedProjectFolders.json", listed);
  make_registry();
  put_row(project.string(), R"({"title":"stale"})");
  sql("CREATE TRIGGER refuse BEFORE INSERT ON projects BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
  auto failed = register_created_project(project.string(), "6000.0.1f1", std::nullopt, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "refused by the test");
  EXPECT_EQ(excluded(), listed);
  EXPECT_EQ(row_data(project.string()), R"({"title":"stale"})");
}

TEST_F(AddingTest, PreviewsAndLocations) {
  const auto project = make_project("Loc/Game");
  make_project("Loc/Other");
  auto preview = preview_project_folder(project.string());
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->title, "Game");
  EXPECT_EQ(preview->version, "2022.3.5f1");
  EXPECT_FALSE(std::filesystem::exists(db()));
  EXPECT_EQ(project_folders_at(project.string()), std::vector<std::string>{project.string()});
  EXPECT_EQ(project_folders_at((temp / "Loc").string()),
            (std::vector<std::string>{project.string(), (temp / "Loc" / "Other").string()}));
  EXPECT_TRUE(project_folders_at((temp / "none").string()).empty());
  EXPECT_FALSE(has_known_editor_version(project.string()));
  ASSERT_TRUE(add_project(project.string(), {}));
  EXPECT_TRUE(has_known_editor_version(project.string()));
}

// Two programs add the same folder at the same moment: one row, and neither
// reports anything but success or "already in the registry".
TEST_F(AddingTest, TwoProcessesAddingOneFolderLeaveOneRow) {
  if (const char* child = std::getenv("QUARN_ADD_CHILD")) {
    ::setenv("XDG_CONFIG_HOME", std::getenv("QUARN_ADD_CONFIG"), 1);
    int added = 0, already = 0, other = 0;
    for (int round = 0; round < 20; ++round) {
      const std::string path = std::string(child) + "/P" + std::to_string(round);
      auto outcome = add_project(path, {});
      if (outcome) ++added;
      else if (outcome.error().text() == "project is already in the registry") ++already;
      else {
        ++other;
        std::printf("error %s\n", outcome.error().full_text().c_str());
      }
    }
    std::printf("added=%d already=%d other=%d\n", added, already, other);
    return;
  }
  for (int round = 0; round < 20; ++round) make_project("many/P" + std::to_string(round));
  make_registry();
  foundation_testing::ChildOptions options{
      .argv = {foundation_testing::self_executable(), "--gtest_filter=AddingTest.TwoProcessesAddingOneFolderLeaveOneRow"},
      .environment = std::vector<std::string>{"QUARN_ADD_CHILD=" + (temp / "many").string(),
                                              "QUARN_ADD_CONFIG=" + (temp / "xdg").string(), "HOME=" + temp.path().string()},
      .deadline = std::chrono::seconds(60)};
  foundation_testing::BackgroundChild a(options), b(options);
  const auto ra = a.wait(std::chrono::seconds(60));
  const auto rb = b.wait(std::chrono::seconds(60));
  ASSERT_TRUE(ra.exited_with(0)) << ra.out << ra.err;
  ASSERT_TRUE(rb.exited_with(0)) << rb.out << rb.err;
  EXPECT_NE(ra.out.find("other=0"), std::string::npos) << ra.out;
  EXPECT_NE(rb.out.find("other=0"), std::string::npos) << rb.out;
  EXPECT_EQ(sql("SELECT count(*), count(DISTINCT path) FROM projects;"), "20|20\n");
}
