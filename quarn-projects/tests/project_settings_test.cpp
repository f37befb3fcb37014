#include "quarn_projects/project_settings.hpp"

#include <gtest/gtest.h>

#include "project_fixture.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

using namespace quarn_projects;
using project_testing::ProjectTest;

class ProjectSettingsTest : public ProjectTest {
 protected:
  std::string document(const char* key) const {
    return foundation_testing::read_file(config() / (std::string(key) + ".json"));
  }
};

TEST_F(ProjectSettingsTest, CommandLineArgumentsPerProject) {
  EXPECT_FALSE(project_cli_args("/p/A"));
  temp.write_file("xdg/vornaquarn/projectsInfo.json", R"({"/p/A":{"keep":1,"cliArgs":"old"},"/p/B":{"cliArgs":"-b"},"x":2})");
  ASSERT_TRUE(set_project_cli_args("/p/A", "-batch"));
  EXPECT_EQ(document("projectsInfo"), R"({"x":2,"/p/B":{"cliArgs":"-b"},"/p/A":{"keep":1,"cliArgs":"-batch"}})");
  EXPECT_EQ(project_cli_args("/p/A"), "-batch");
  ASSERT_TRUE(set_project_cli_args("/p/B", ""));
  EXPECT_FALSE(project_cli_args("/p/B"));
  temp.write_file("xdg/vornaquarn/projectsInfo.json", R"({"/p/A":"text"})");
  ASSERT_TRUE(set_project_cli_args("/p/A", "-x"));
  EXPECT_EQ(document("projectsInfo"), R"({"/p/A":{"cliArgs":"-x"}})");
}

TEST_F(ProjectSettingsTest, TheConfigurationDirectoryIsCreatedPrivate) {
  ASSERT_TRUE(set_project_cli_args("/p/A", "-a"));
  EXPECT_EQ(std::filesystem::status(config()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(ProjectSettingsTest, SortAndTablePreferences) {
  std::filesystem::create_directories(config());
  project_sort_preferences("lastModified", 1);
  EXPECT_EQ(document("projectSortPreferences"), R"({"sortBy":"lastModified","sortDirection":"ascending"})");
  temp.write_file("xdg/vornaquarn/projectSortPreferences.json", R"({"keep":true,"sortDirection":"x"})");
  project_sort_preferences("title", 0);
  EXPECT_EQ(document("projectSortPreferences"), R"({"keep":true,"sortDirection":"descending","sortBy":"title"})");
  const auto parsed = parse_project_sort_preferences(quarn_store::parse_json(R"({"sortBy":"","sortDirection":5})").value());
  EXPECT_EQ(parsed.sortBy, "");
  EXPECT_FALSE(parsed.sortDirection);

  temp.write_file("xdg/vornaquarn/projectTablePreferences.json", "true");
  ASSERT_TRUE(write_table_preferences(config(), {1, 1, 1, 1, 1, 0, 1, 0, 2}));
  EXPECT_EQ(document("projectTablePreferences"),
            R"({"isFavorite":true,"isVersionControlConnected":true,"cloudServices":true,"lastModified":true,)"
            R"("version":true,"tags":false,"buildTarget":true,"currentBranch":false,"hideMissingProjects":true})");
  const auto table = parse_project_table_preferences(quarn_store::parse_json(R"({"tags":true,"version":"true"})").value());
  ASSERT_TRUE(table);
  EXPECT_EQ((*table)[5], true);
  EXPECT_FALSE((*table)[4]);
  EXPECT_FALSE((*table)[0]);
  EXPECT_FALSE(parse_project_table_preferences(std::nullopt));
}

TEST_F(ProjectSettingsTest, WritesAfterTheShutdownQuiesceAreRefused) {
  std::filesystem::create_directories(config());
  quarn_store::quiesce_writes();
  auto refused = set_project_cli_args("/p/A", "-a");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("blob writes are quiesced for shutdown"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(config() / "projectsInfo.json"));
}
