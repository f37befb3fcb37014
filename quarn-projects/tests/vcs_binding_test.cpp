#include "quarn_projects/vcs_binding.hpp"

#include <gtest/gtest.h>

#include "project_fixture.hpp"
#include "quarn_projects/helpers.hpp"
#include "quarn_projects/record.hpp"
#include "quarn_projects/seam.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>
#include "quarn_store/json_library.hpp"

using namespace quarn_projects;
using project_testing::ProjectTest;

class VcsBindingTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    make_registry();
  }
};

TEST_F(VcsBindingTest, BindingWriters) {
  put_row("/p", R"({"vcsConfigurationPath":"/old","cloudProjectId":"keep","sourceControlStream":"//s"})");
  ASSERT_TRUE(set_project_vcs_binding("/p", VcsBinding{"github", "org", "repo", "Game", std::nullopt}));
  EXPECT_EQ(row_data("/p"),
            R"({"projectPathInsideRepository":"Game","cloudProjectId":"keep","sourceControlStream":"//s",)"
            R"("vcsProvider":"github","organizationName":"org","repositoryName":"repo"})");
  ASSERT_TRUE(set_project_vcs_and_cloud_binding("/p", VcsCloudBinding{.cloudProjectId = "cp"}));
  EXPECT_NE(row_data("/p").find(R"("cloudProjectId":"cp")"), std::string::npos);
  EXPECT_TRUE(set_project_vcs_and_cloud_binding("/no-row", VcsCloudBinding{.organizationId = ""}));
  ASSERT_TRUE(set_project_perforce_binding("/p", "depot", "", std::nullopt));
  EXPECT_NE(row_data("/p").find(R"("sourceControlStream":"//s")"), std::string::npos);
  ASSERT_TRUE(set_project_vvcs_binding("/p", "o", "", "/cfg"));
  const auto value = *quarn_store::parse_json(row_data("/p"));
  EXPECT_EQ(value["vcsProvider"], "vorna-version-control");
  EXPECT_FALSE(value.contains("repositoryName"));
  ASSERT_TRUE(set_project_vcs_binding("/p", std::nullopt));
  EXPECT_FALSE(quarn_store::parse_json(row_data("/p"))->contains("vcsProvider"));
  EXPECT_EQ(set_project_vcs_binding("/none", std::nullopt).error().text(), kNotInRegistry);
}

TEST(VcsProvider, UsableBindings) {
  Project p;
  EXPECT_FALSE(has_vcs_provider(p));
  p.vcsProvider = "perforce";
  EXPECT_TRUE(has_vcs_provider(p));
  p.vcsProvider = "github";
  p.organizationName = "o";
  p.repositoryName = "";
  EXPECT_FALSE(has_vcs_provider(p));
  p.repositoryName = "r";
  EXPECT_TRUE(has_vcs_provider(p));
  p.vcsProvider = "git";
  EXPECT_FALSE(has_vcs_provider(p));
}

TEST(GitConfig, RemoteSectionsAreTakenOut) {
  EXPECT_EQ(without_remote_sections("[core]\n\tbare = false\n[remote \"origin\"]\n\turl = x\n[branch \"main\"]\n\tmerge = y\n"),
            "[core]\n\tbare = false\n[branch \"main\"]\n\tmerge = y\n");
  EXPECT_EQ(without_remote_sections("[core]\n[remote \"o\"]\n\turl = x\n"), "[core]");
  EXPECT_EQ(without_remote_sections("[Remote \"o\"]\n\turl = x\n"), "[Remote \"o\"]\n\turl = x\n");
  EXPECT_EQ(without_remote_sections("  [remote\t\"o\"]\nx\n[core]\n"), "[core]\n");
}

namespace {

struct Reports {
  std::vector<std::string> lines;
};

Reports& reports() {
  static Reports r;
  return r;
}

void install_hook() {
  reports().lines.clear();
  seam::install({.disconnect_report = [](const std::string& provider, bool ok,
                                         const std::optional<std::string>& message,
                                         const std::optional<std::string>& type) {
    reports().lines.push_back(provider + "|" + (ok ? "ok" : "failed") + "|" + message.value_or("-") + "|" +
                              type.value_or("-"));
  }});
}

}  // namespace

TEST_F(VcsBindingTest, DisconnectingGitTouchesOnlyTheProjectsOwnRepository) {
  install_hook();
  // The user's home is a repository of its own; the project is not inside one.
  temp.write_file("home/.git/config", "[remote \"dotfiles\"]\n\turl = x\n");
  const auto project = make_project("home/Game");
  put_row(project.string(), R"({"vcsProvider":"github","organizationName":"o","repositoryName":"r",)"
                            R"("vcsConfigurationPath":")" + (temp / "home/.git/config").string() + R"(","cloudProjectId":"c"})");
  ASSERT_TRUE(disconnect_source_control(project.string()));
  EXPECT_EQ(foundation_testing::read_file(temp / "home/.git/config"), "[remote \"dotfiles\"]\n\turl = x\n");
  EXPECT_EQ(row_data(project.string()), R"({"cloudProjectId":"c"})");
  EXPECT_EQ(reports().lines, std::vector<std::string>{"github|ok|-|-"});

  // A project inside a repository edits that repository's configuration.
  temp.write_file("repo/.git/config", "[core]\n[remote \"origin\"]\n\turl = x\n[branch \"main\"]\n");
  const auto nested = make_project("repo/Sub/Game");
  put_row(nested.string(), R"({"vcsProvider":"gitlab","projectPathInsideRepository":"Sub/Game"})");
  ASSERT_TRUE(disconnect_source_control(nested.string()));
  EXPECT_EQ(foundation_testing::read_file(temp / "repo/.git/config"), "[core]\n[branch \"main\"]\n");
}

TEST_F(VcsBindingTest, DisconnectFailuresAreReportedOnce) {
  install_hook();
  auto none = disconnect_source_control("/no/row");
  EXPECT_EQ(none.error().text(), "no source-control configuration found for this project");
  put_row("/git", R"({"vcsProvider":"git"})");
  EXPECT_EQ(disconnect_source_control("/git").error().text(), "unknown source-control provider: git");
  EXPECT_EQ(row_data("/git"), R"({"vcsProvider":"git"})");
  EXPECT_EQ(reports().lines,
            (std::vector<std::string>{
                "none|failed|no source-control configuration found for this project|disconnecting_repository_error",
                "git|failed|unknown source-control provider: git|disconnecting_repository_error"}));
}

TEST_F(VcsBindingTest, DisconnectingPerforceAndVvcs) {
  const auto p4 = make_project("P4");
  temp.write_file("P4/.p4config", "P4PORT=ssl:host:1666\r\n p4user = bob\n\nP4CHARSET=utf8\nnote\n=x\n");
  put_row(p4.string(), R"({"vcsProvider":"perforce","sourceControlDepot":"d","sourceControlStream":"s",)"
                       R"("sourceControlDepotPath":"p","title":"T"})");
  ASSERT_TRUE(disconnect_source_control(p4.string()));
  EXPECT_EQ(foundation_testing::read_file(p4 / ".p4config"), "P4CHARSET=utf8\nnote\n=x\n");
  EXPECT_EQ(row_data(p4.string()), R"({"title":"T"})");

  temp.write_file("ws/.morvel/client.conf", "x");
  const auto vvcs = make_project("ws/Inner/Game");
  put_row(vvcs.string(), R"({"vcsProvider":"vorna-version-control"})");
  // The stored path differs in letter case from the folder on disk.
  put_row((temp / "ws/inner/game").string(), R"({"vcsProvider":"vorna-version-control"})");
  ASSERT_TRUE(disconnect_source_control((temp / "ws/inner/game").string()));
  EXPECT_FALSE(std::filesystem::exists(temp / "ws/.morvel"));
  EXPECT_TRUE(remove_morvel_configuration(vvcs.string()));  // nothing left: still success
  EXPECT_EQ(remove_morvel_configuration((temp / "nowhere/x").string()).error().text(),
            "Morvel SCM configuration not found. Disconnect cannot complete.");
}

// The lenient lookup matches names that only full lower-casing makes equal,
// and gives up when two names in a folder match.
TEST_F(VcsBindingTest, MorvelLookupUsesFullLowerCasing) {
  temp.write_file("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3/.morvel/client.conf", "x");
  std::filesystem::create_directories(temp / "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3" / "\xC4\xB0X");
  EXPECT_TRUE(remove_morvel_configuration((temp / "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82" / "i\xCC\x87x").string()));
  EXPECT_FALSE(std::filesystem::exists(temp / "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3/.morvel"));

  temp.write_file("twice/\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3/.morvel/client.conf", "x");
  std::filesystem::create_directories(temp / "twice" / "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  EXPECT_EQ(remove_morvel_configuration((temp / "twice" / "\xCE\x9F\xCE\xB4\xCE\xBF\xCF\x82").string()).error().text(),
            "Morvel SCM configuration not found. Disconnect cannot complete.");
  EXPECT_TRUE(std::filesystem::exists(temp / "twice/\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3/.morvel"));
}

TEST_F(VcsBindingTest, FindEntryIgnoringCaseContinuesTheListing) {
  for (const char* name : {"\xC4\xB0X", "i\xCC\x87x", "ix", "bad\xFF"}) std::filesystem::create_directories(temp / "d" / name);
  DIR* dir = ::opendir((temp / "d").c_str());
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> found;
  while (auto name = find_entry_ignoring_case(dir, "i\xCC\x87x")) found.push_back(*name);
  ::closedir(dir);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"i\xCC\x87x", "\xC4\xB0X"}));
}
