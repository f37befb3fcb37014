#include "quarn_projects/loading.hpp"

#include <gtest/gtest.h>

#include "project_fixture.hpp"
#include "quarn_projects/registry.hpp"
#include "quarn_store/json_library.hpp"

using namespace quarn_projects;
using project_testing::ProjectTest;

namespace {

std::vector<std::string> paths(const std::vector<Project>& projects) {
  std::vector<std::string> out;
  for (const auto& p : projects) out.push_back(p.path);
  return out;
}

struct CwdGuard {
  std::filesystem::path previous = std::filesystem::current_path();
  explicit CwdGuard(const std::filesystem::path& to) { std::filesystem::current_path(to); }
  ~CwdGuard() { std::filesystem::current_path(previous); }
};

}  // namespace

class LoadingTest : public ProjectTest {
 protected:
  void write_legacy(const std::string& text) const { temp.write_file("xdg/vornaquarn/projects-v1.json", text); }
};

TEST_F(LoadingTest, NothingRegisteredAnywhereIsAnEmptyList) {
  auto projects = load_projects();
  ASSERT_TRUE(projects);
  EXPECT_TRUE(projects->empty());
  EXPECT_FALSE(std::filesystem::exists(db()));
}

TEST_F(LoadingTest, WithoutTheRegistryTheOlderListIsReadNewestFirst) {
  write_legacy(R"({"data":{"/p/a":{"path":"/elsewhere","lastModified":5},"/p/b":{"path":"/p/b","lastModified":9}}})");
  auto projects = load_projects();
  ASSERT_TRUE(projects);
  EXPECT_EQ(paths(*projects), (std::vector<std::string>{"/p/b", "/p/a"}));
  EXPECT_EQ((*projects)[1].title, "a");
  // A folder named quarn.db is no registry.
  std::filesystem::create_directories(db());
  EXPECT_EQ(load_projects()->size(), 2u);
}

TEST_F(LoadingTest, AnEmptyRegistryHidesTheOlderListOnlyOnceItWasImported) {
  write_legacy(R"({"data":{"/p/a":{"path":"/p/a"}}})");
  make_registry();
  EXPECT_TRUE(load_projects()->empty());
  sql("DELETE FROM meta;");
  EXPECT_EQ(paths(*load_projects()), std::vector<std::string>{"/p/a"});
  write_legacy("not json");
  EXPECT_TRUE(load_projects()->empty());
}

TEST_F(LoadingTest, RowsTakeTheirKeyAsPathTitlesFromTheKeyAndAStableOrder) {
  make_registry();
  put_row("/home/u/Games/Demo/", R"({"title":"","path":"/other"})");
  put_row("/home/u/Named", R"({"title":"Mine","lastModified":-4})");
  put_row("/home/u/Third", R"({"lastModified":"7"})");
  put_row("/home/u/Array", R"([1,2])");
  put_row("/home/u/Broken", R"({"title":)");
  auto projects = load_projects();
  ASSERT_TRUE(projects);
  EXPECT_EQ(paths(*projects),
            (std::vector<std::string>{"/home/u/Third", "/home/u/Games/Demo/", "/home/u/Named"}));
  EXPECT_EQ((*projects)[1].title, "Demo");
  EXPECT_EQ((*projects)[2].title, "Mine");
}

TEST_F(LoadingTest, TitleFromKeyTable) {
  struct Case {
    const char* key;
    const char* title;
  } cases[] = {{"/home/u/Demo", "Demo"}, {"/home/u/Demo//", "Demo"}, {"/home/u/Demo/.", "Demo"},
               {"", ""},                 {"/", ""},                     {".", ""},
               {"/a/..", ""},            {"Relative", "Relative"}};
  for (const auto& c : cases) EXPECT_EQ(title_from_key(c.key), c.title) << c.key;
}

TEST_F(LoadingTest, ReadingOneValue) {
  make_registry();
  put_row("/p/obj", R"({"title":"T"})");
  put_row("/p/arr", R"(["T"])");
  EXPECT_EQ(quarn_store::to_json_text(*read_project_value("/p/obj")), R"({"title":"T"})");
  EXPECT_FALSE(read_project_value("/p/arr"));
  EXPECT_FALSE(read_project_value("/p/obj/"));
  // Before the import the older list answers, but only while the registry is empty.
  write_legacy(R"({"data":{"/p/legacy":{"path":"/p/legacy","title":"L"}}})");
  sql("DELETE FROM meta;");
  EXPECT_FALSE(read_project_value("/p/legacy"));
  sql("DELETE FROM projects;");
  EXPECT_EQ((*read_project_value("/p/legacy"))["title"], "L");
}

TEST_F(LoadingTest, FindingTheRegisteredKeyOfAFolder) {
  const auto demo = make_project("work/Demo");
  make_registry();
  put_row(demo.string(), R"({"title":"Demo"})");
  EXPECT_EQ(find_project(demo.string()), demo.string());
  EXPECT_EQ(find_project(demo.string() + "//"), demo.string());
  {
    CwdGuard cwd(temp / "work");
    EXPECT_EQ(find_project("./Demo"), demo.string());
  }
  // Case-sensitive volume: another letter case names nothing.
  EXPECT_FALSE(find_project((temp / "work" / "demo").string()));
  EXPECT_FALSE(find_project((temp / "work" / "Other").string()));
}

TEST_F(LoadingTest, CaseFoldedKeysMatchOnlyWhenTheyAreTheSameFile) {
  // Two spellings that lead to one folder stand in for a case-insensitive volume.
  const auto demo = make_project("work/Demo");
  std::filesystem::create_symlink(demo, temp / "work" / "DEMO");
  std::filesystem::create_directories(temp / "work" / "dEmO");
  const std::vector<std::string> keys = {(temp / "work" / "DEMO").string()};
  EXPECT_EQ(match_registered_path(keys, demo.string()), keys[0]);
  EXPECT_FALSE(match_registered_path(keys, (temp / "work" / "dEmO").string()));
}
