#include "quarn_projects/renaming.hpp"

#include <gtest/gtest.h>

#include "project_fixture.hpp"
#include "quarn_projects/refresh_text.hpp"
#include "quarn_projects/registry.hpp"
#include "quarn_store/json_library.hpp"

using namespace quarn_projects;
using project_testing::ProjectTest;

class RenamingTest : public ProjectTest {
 protected:
  std::string project;
  void SetUp() override {
    ProjectTest::SetUp();
    make_registry();
    project = make_project("Folder").string();
  }
  std::filesystem::path user_name_file() const { return std::filesystem::path(project) / "UserSettings" / "ProjectName.txt"; }
  std::filesystem::path settings_name_file() const {
    return std::filesystem::path(project) / "ProjectSettings" / "ProjectName.txt";
  }
  std::string updated_at() const { return sql("SELECT updated_at FROM projects WHERE path = '" + project + "';"); }
};

TEST_F(RenamingTest, ACustomNameIsTrimmedAndStoredInRecordAndFile) {
  put_row(project, R"({"zeta":1,"hasCustomDisplayName":false,"unknown":{"a":[1]},"title":"Old"})");
  ASSERT_TRUE(rename_project(project, "  Space Game\xE2\x80\x83 "));
  EXPECT_EQ(row_data(project), R"({"zeta":1,"hasCustomDisplayName":true,"unknown":{"a":[1]},"title":"Space Game"})");
  EXPECT_EQ(foundation_testing::read_file(user_name_file()), "Space Game");

  put_row(project, "null");
  ASSERT_TRUE(rename_project(project, "Ürün"));
  EXPECT_EQ(row_data(project), R"({"title":"Ürün","hasCustomDisplayName":true})");
  EXPECT_EQ(foundation_testing::read_file(user_name_file()), "Ürün");
}

TEST_F(RenamingTest, ClearingTakesTheDerivedName) {
  temp.write_file("Folder/ProjectSettings/ProjectSettings.asset", "PlayerSettings:\n  productName:   Orbit  \n");
  const struct {
    const char* settings;  // user-settings.json, or nullptr for none
    const char* title;
  } cases[] = {
      {nullptr, "Folder"},
      {R"({"projects":{"showProductNames":false}})", "Folder"},
      {R"({"projects":{"showProductNames":1}})", "Folder"},
      {R"({"projects":{"showProductNames":true}})", "Orbit"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(config() / "user-settings.json");
    if (c.settings != nullptr) temp.write_file("xdg/vornaquarn/user-settings.json", c.settings);
    put_row(project, R"({"title":"Mine","hasCustomDisplayName":true})");
    temp.write_file("Folder/UserSettings/ProjectName.txt", "Mine");
    temp.write_file("Folder/ProjectSettings/ProjectName.txt", "Other");
    ASSERT_TRUE(rename_project(project, " \t\n"));
    EXPECT_EQ(row_data(project), std::string(R"({"title":")") + c.title + R"(","hasCustomDisplayName":false})")
        << (c.settings ? c.settings : "none");
    EXPECT_FALSE(std::filesystem::exists(user_name_file()));
    EXPECT_FALSE(std::filesystem::exists(settings_name_file()));
  }
  // A blank product name, and no asset at all, give the folder's name;
  // neither name file existing is fine.
  temp.write_file("Folder/ProjectSettings/ProjectSettings.asset", "PlayerSettings:\n  productName: \" \"\n");
  ASSERT_TRUE(rename_project(project, ""));
  EXPECT_EQ(quarn_store::parse_json(row_data(project))->at("title"), "Folder");
  std::filesystem::remove(std::filesystem::path(project) / "ProjectSettings" / "ProjectSettings.asset");
  ASSERT_TRUE(rename_project(project, ""));
  EXPECT_EQ(quarn_store::parse_json(row_data(project))->at("title"), "Folder");
}

TEST_F(RenamingTest, ClearingAPathWithATrailingSeparatorNamesTheFolder) {
  put_row(project + "/", "{}");
  ASSERT_TRUE(rename_project(project + "/", ""));
  EXPECT_EQ(row_data(project + "/"), R"({"title":"Folder","hasCustomDisplayName":false})");
}

TEST(DisplayName, Rule) {
  const struct {
    const char* path;
    std::optional<std::string> custom, name_file, product;
    std::string title;
    bool custom_flag;
  } cases[] = {
      {"/a/b", "", "n", "p", "", true},
      {"/a/b", std::nullopt, " n ", "p", " n ", false},
      {"/a/b", std::nullopt, std::nullopt, " p ", "p", false},
      {"/a/b", std::nullopt, std::nullopt, "  ", "b", false},
      {"/a/b//", std::nullopt, std::nullopt, std::nullopt, "b", false},
      {"/a/b/.", std::nullopt, std::nullopt, std::nullopt, "b", false},
      {"/a/b/./", std::nullopt, std::nullopt, std::nullopt, "b", false},
      {"/", std::nullopt, std::nullopt, std::nullopt, "/", false},
      {"/a/..", std::nullopt, std::nullopt, std::nullopt, "/a/..", false},
      {"rel", std::nullopt, std::nullopt, std::nullopt, "rel", false},
  };
  for (const auto& c : cases) {
    const auto name = project_display_name(c.path, c.custom, c.name_file, c.product);
    EXPECT_EQ(name.title, c.title) << c.path;
    EXPECT_EQ(name.custom, c.custom_flag) << c.path;
  }
}

TEST_F(RenamingTest, RefusalsChangeNothing) {
  // Registered, but the folder is gone.
  const auto gone = (temp / "Gone").string();
  put_row(gone, R"({"title":"G"})");
  auto renamed = rename_project(gone, "New");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().full_text(), std::string(kFolderGone) + gone);
  EXPECT_EQ(row_data(gone), R"({"title":"G"})");

  // A folder that is not registered: no name file appears.
  renamed = rename_project(project, "New");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().full_text(), kNotInRegistry);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(project) / "UserSettings"));

  put_row(project, "[1]");
  EXPECT_EQ(rename_project(project, "New").error().full_text(), kNotAnObject);
  put_row(project, "{oops");
  EXPECT_FALSE(rename_project(project, "New"));
  EXPECT_EQ(row_data(project), "{oops");
}

TEST_F(RenamingTest, AFailedFolderStepRestoresTheRecord) {
  const std::string before = R"({"title":"Old","hasCustomDisplayName":false,"tags":["t"]})";
  put_row(project, before, 5);
  temp.write_file("Folder/UserSettings", "a file where the folder belongs");
  auto renamed = rename_project(project, "New");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().text(), "could not create " + project + "/UserSettings");
  EXPECT_EQ(row_data(project), before);
  EXPECT_GT(std::stoll(updated_at()), 5);

  // Clearing: ProjectSettings/ProjectName.txt is a non-empty folder, so it
  // cannot be removed; the other name file still goes.
  std::filesystem::remove(std::filesystem::path(project) / "UserSettings");
  temp.write_file("Folder/UserSettings/ProjectName.txt", "Mine");
  temp.write_file("Folder/ProjectSettings/ProjectName.txt/inside", "x");
  put_row(project, before, 5);
  renamed = rename_project(project, "");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().text(), "could not remove " + settings_name_file().string());
  EXPECT_EQ(row_data(project), before);
  EXPECT_FALSE(std::filesystem::exists(user_name_file()));
}

// The restore puts back only what this rename wrote: a record another
// writer changed in between stays as that writer left it.
TEST_F(RenamingTest, TheRestoreKeepsAnotherWritersNewerRecord) {
  put_row(project, R"({"title":"Old"})");
  temp.write_file("Folder/UserSettings", "blocks the folder");
  // A trigger stands in for the other writer that changes the row right
  // after the rename's commit.
  sql("CREATE TRIGGER other_writer AFTER UPDATE ON projects WHEN NEW.data LIKE '%\"New\"%' BEGIN "
      "UPDATE projects SET data = '{\"title\":\"Theirs\"}' WHERE path = NEW.path; END;");
  ASSERT_FALSE(rename_project(project, "New"));
  EXPECT_EQ(row_data(project), R"({"title":"Theirs"})");
  EXPECT_TRUE(project_testing::logged("keeping that newer record instead of rolling back"));
}
