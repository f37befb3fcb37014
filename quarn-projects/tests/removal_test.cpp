#include "quarn_projects/removal.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "project_fixture.hpp"
#include "quarn_projects/excluded_projects.hpp"
#include "quarn_projects/project_refresh.hpp"

using namespace quarn_projects;
namespace ep = quarn_projects::excluded_projects;
using project_testing::ProjectTest;

class RemovalTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    make_registry();
  }
  std::string excluded() const { return foundation_testing::read_file(config() / "excludedProjectFolders.json"); }
};

TEST_F(RemovalTest, RemovingRecordsTheFolderOnceAndDeletesTheRow) {
  const auto proj = make_project("u/Proj").string();
  put_row(proj, "{}");
  ASSERT_TRUE(remove_project(proj));
  EXPECT_EQ(sql("SELECT count(*) FROM projects;"), "0\n");
  EXPECT_EQ(excluded(), R"({"schema_version":"1","data":[")" + proj + R"("]})");
  put_row(proj + "/", "{}");
  ASSERT_TRUE(remove_project(proj + "/"));
  EXPECT_EQ(excluded(), R"({"schema_version":"1","data":[")" + proj + R"("]})");
  EXPECT_EQ(remove_project(proj).error().text(), kNotInRegistry);
  const auto& entries = project_refresh::link_states().entries;
  ASSERT_TRUE(entries.contains(proj));
  EXPECT_EQ(entries.at(proj).state, project_refresh::CloudLinkState::Undetermined);
}

TEST_F(RemovalTest, AnUnwritableRemovedListKeepsTheProject) {
  put_row("/p/a", "{}");
  std::filesystem::create_directories(config() / "excludedProjectFolders.json" / "blocker");
  auto removed = remove_project("/p/a");
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().find<RemovedListUnavailable>());
  EXPECT_EQ(removed.error().full_text(), "the removed-projects list is unavailable");
  EXPECT_EQ(sql("SELECT count(*) FROM projects;"), "1\n");
  EXPECT_TRUE(project_testing::logged("quarn-projects/src/projects|could not record the removed project: "));
}

TEST_F(RemovalTest, ExcludedEntriesMatchByIdentityElseByKey) {
  EXPECT_EQ(ep::folder_key("/"), "/");
  EXPECT_EQ(ep::folder_key("C:/"), "C:/");
  EXPECT_EQ(ep::folder_key("/a//"), "/a");
  EXPECT_TRUE(ep::same_folder("/home/u/Gone/", "/home/u/Gone"));
  EXPECT_FALSE(ep::same_folder("/home/u/Gone/", "/home/U/Gone"));
  const auto real = make_project("Real");
  std::filesystem::create_directory_symlink(real, temp / "Link");
  EXPECT_TRUE(ep::same_folder(real.string(), (temp / "Link").string()));
  EXPECT_FALSE(ep::same_folder(real.string(), (temp / "missing").string()));
}

TEST_F(RemovalTest, DamagedListsAreSetAsideNotOverwritten) {
  temp.write_file("xdg/vornaquarn/excludedProjectFolders.json", "[1,2]");
  auto set = ep::read_excluded_folders(config());
  ASSERT_TRUE(set);
  EXPECT_FALSE(set->contains("/x"));
  EXPECT_FALSE(std::filesystem::exists(config() / "excludedProjectFolders.json"));
  int aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(config())) {
    if (entry.path().filename().string().starts_with("excludedProjectFolders.json.corrupt-")) {
      ++aside;
      EXPECT_TRUE(entry.path().string().ends_with("-0"));
      EXPECT_EQ(foundation_testing::read_file(entry.path()), "[1,2]");
    }
  }
  EXPECT_EQ(aside, 1);
  EXPECT_TRUE(project_testing::logged("quarn-projects/src/excluded_projects|the removed-projects list was corrupt"));

  temp.write_file("xdg/vornaquarn/excludedProjectFolders.json", R"({"other":true,"schema_version":2})");
  ASSERT_TRUE(ep::record_exclusion(config(), "/srv/games/Demo"));
  EXPECT_EQ(excluded(), R"({"other":true,"schema_version":2,"data":["/srv/games/Demo"]})");
  temp.write_file("xdg/vornaquarn/excludedProjectFolders.json", R"({"data":"text"})");
  ASSERT_TRUE(ep::record_exclusion(config(), "/a"));
  EXPECT_EQ(excluded(), R"({"schema_version":"1","data":["/a"]})");
}

TEST_F(RemovalTest, ClearingExclusions) {
  std::filesystem::create_directories(config());
  EXPECT_EQ(ep::clear_exclusion(config(), "/a"), false);
  EXPECT_FALSE(std::filesystem::exists(config() / "excludedProjectFolders.json"));
  temp.write_file("xdg/vornaquarn/excludedProjectFolders.json", R"({"data":["/a/",5,"/b","/a"]})");
  EXPECT_EQ(ep::clear_exclusion(config(), "/c"), false);
  EXPECT_EQ(ep::clear_exclusion(config(), "/a"), true);
  EXPECT_EQ(excluded(), R"({"data":[5,"/b"],"schema_version":"1"})");
}

TEST_F(RemovalTest, MissingProjectsAndPruning) {
  const auto here = make_project("Here").string();
  temp.write_file("AFile", "x");
  put_row(here, "{}");
  put_row((temp / "AFile").string(), "{}");
  put_row((temp / "Gone").string(), "{}");
  put_row((temp / "GoneToo").string() + "/", "{}");
  // The empty mount folder of a drive that is not mounted right now.
  std::filesystem::create_directories(temp / "mnt" / "drive");
  const auto unmounted = (temp / "mnt" / "drive" / "Game").string();
  put_row(unmounted, "{}");
  EXPECT_EQ(remove_missing_project(here), false);
  EXPECT_EQ(remove_missing_project((temp / "AFile").string()), true);
  EXPECT_EQ(prune_projects(), 2u);
  EXPECT_EQ(sql("SELECT path FROM projects ORDER BY path;"), here + "\n" + unmounted + "\n");
  EXPECT_EQ(prune_projects(), 0u);
}

// A drive that is not mounted (its mount folder gone too) or a folder the
// user may not look into does not mean the project is gone.
TEST_F(RemovalTest, PruningKeepsProjectsThatCouldNotBeChecked) {
  if (const char* child = std::getenv("QUARN_PRUNE_CHILD")) {
    ::setenv("XDG_CONFIG_HOME", child, 1);
    auto pruned = prune_projects();
    std::printf("pruned=%d\n", pruned ? static_cast<int>(*pruned) : -1);
    return;
  }
  const auto locked = make_project("locked/Inner/Proj");
  put_row(locked.string(), "{}");
  put_row("/run/media/nobody-here/USB/Proj", "{}");
  put_row((temp / "present-parent-Gone").string(), "{}");
  ::chmod(temp.path().c_str(), 0755);
  ::chmod((temp / "locked").c_str(), 0700);
  std::filesystem::permissions(temp / "xdg", std::filesystem::perms::all);
  std::filesystem::permissions(config(), std::filesystem::perms::all);
  for (const auto& entry : std::filesystem::directory_iterator(config())) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::all);
  }
  auto result = foundation_testing::run_child(
      {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", foundation_testing::self_executable(),
                "--gtest_filter=RemovalTest.PruningKeepsProjectsThatCouldNotBeChecked"},
       .environment = std::vector<std::string>{"QUARN_PRUNE_CHILD=" + (temp / "xdg").string()}});
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(result.out.find("pruned=1\n"), std::string::npos) << result.out << result.err;
  EXPECT_EQ(sql("SELECT path FROM projects ORDER BY path;"),
            "/run/media/nobody-here/USB/Proj\n" + locked.string() + "\n");
}
