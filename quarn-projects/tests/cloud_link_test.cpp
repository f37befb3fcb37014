#include "quarn_projects/cloud_link.hpp"

#include <gtest/gtest.h>

#include "project_fixture.hpp"
#include "quarn_projects/project_refresh.hpp"
#include "quarn_projects/seam.hpp"
#include "quarn_projects/settings_asset.hpp"
#include "quarn_store/json_library.hpp"

using namespace quarn_projects;
using project_testing::ProjectTest;
using quarn_store::Json;

namespace {

constexpr std::string_view kId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

std::string asset(std::string_view cloud_enabled_line = "  cloudEnabled: 0\n") {
  return "%YAML 1.1\n"
         "--- !u!129 &1\n"
         "PlayerSettings:\n"
         "  productName: Orbit\n"
         "  organizationId: \n"
         "  projectName: old name\n"
         "  cloudProjectId: \n"
         "  corvaneOrgId: \n" +
         std::string(cloud_enabled_line) + "  other: keep\r\n";
}

}  // namespace

class CloudLinkTest : public ProjectTest {
 protected:
  std::string project;
  void SetUp() override {
    ProjectTest::SetUp();
    make_registry();
    project = make_project("Game").string();
    write_asset(asset());
  }
  void write_asset(const std::string& text) const { temp.write_file("Game/ProjectSettings/ProjectSettings.asset", text); }
  std::string read_asset() const {
    return foundation_testing::read_file(std::filesystem::path(project) / "ProjectSettings" / "ProjectSettings.asset");
  }
  Json record() const { return *quarn_store::parse_json(row_data(project)); }
};

TEST(CloudProjectId, Form) {
  const struct {
    std::string_view text;
    bool valid;
  } cases[] = {
      {kId, true},
      {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", true},
      {"3f2504e0-4f89-11d3-8a0c-0305e82c3301", true},
      {"3f2504e0-4f89-51d3-ba0c-0305e82c3301", true},
      {"00000000-0000-0000-0000-000000000000", false},
      {"3f2504e0-4f89-61d3-9a0c-0305e82c3301", false},
      {"3f2504e0-4f89-41d3-ca0c-0305e82c3301", false},
      {"{3f2504e0-4f89-41d3-9a0c-0305e82c3301}", false},
      {"3f2504e0-4f89-41d3-0305e82c3301", false},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c3301-", false},
      {"3f2504e04f8941d39a0c0305e82c3301", false},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c330g", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_cloud_project_id(c.text), c.valid) << c.text;
}

TEST_F(CloudLinkTest, AnInvalidIdIsRefusedBeforeAnythingIsRead) {
  std::filesystem::remove(std::filesystem::path(project) / "ProjectSettings" / "ProjectSettings.asset");
  auto linked = link_cloud_project(project, "org", "corv", "3f2504e0-4f89-61d3-9a0c-0305e82c3301", "Name");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().full_text(), kInvalidCloudProjectId);
}

TEST_F(CloudLinkTest, LinkChangesTheFourLinesOnlyAndPatchesTheRecord) {
  put_row(project, R"({"title":"Game","projectName":"x","tags":["a"]})");
  ASSERT_TRUE(link_cloud_project(project, "org-1", "corv-7", kId, "Space: Game"));
  EXPECT_EQ(read_asset(),
            "%YAML 1.1\n"
            "--- !u!129 &1\n"
            "PlayerSettings:\n"
            "  productName: Orbit\n"
            "  organizationId: org-1\n"
            "  projectName: \"Space: Game\"\n"
            "  cloudProjectId: " + std::string(kId) + "\n"
            "  corvaneOrgId: corv-7\n"
            "  cloudEnabled: 0\n"
            "  other: keep\r\n");
  EXPECT_EQ(row_data(project), R"({"title":"Game","projectName":"Space: Game","tags":["a"],"cloudProjectId":")" +
                                   std::string(kId) +
                                   R"(","organizationId":"org-1","corvaneOrgId":"corv-7","cloudEnabled":true})");
}

TEST_F(CloudLinkTest, CloudEnabledFollowsAPlainZeroInTheAsset) {
  const struct {
    std::string_view line;
    bool enabled;
  } cases[] = {{"  cloudEnabled: 0\n", true}, {"  cloudEnabled: 1\n", false}, {"", false}};
  for (const auto& c : cases) {
    write_asset(asset(c.line));
    put_row(project, R"({"cloudEnabled":null})");
    ASSERT_TRUE(link_cloud_project(project, "org", "corv", kId, "n"));
    EXPECT_EQ(record()["cloudEnabled"], c.enabled) << c.line;
  }
}

TEST_F(CloudLinkTest, AnEmptyCorvaneIdClearsItsLineAndRemovesTheKey) {
  write_asset("PlayerSettings:\n  corvaneOrgId: old\n  cloudProjectId: x\n");
  put_row(project, R"({"corvaneOrgId":"old","title":"Game"})");
  ASSERT_TRUE(link_cloud_project(project, "org", "", kId, "n"));
  EXPECT_EQ(read_asset(), "PlayerSettings:\n  corvaneOrgId: \n  cloudProjectId: " + std::string(kId) + "\n");
  const Json stored = record();
  EXPECT_FALSE(stored.contains("corvaneOrgId"));
  EXPECT_EQ(stored["organizationId"], "org");
}

TEST_F(CloudLinkTest, AnAssetWithoutACorvaneLineStillGivesTheRecordTheId) {
  write_asset("PlayerSettings:\n  organizationId: a\n  projectName: b\n  cloudProjectId: c\n");
  put_row(project, "{}");
  ASSERT_TRUE(link_cloud_project(project, "org", "corv", kId, "n"));
  EXPECT_EQ(read_asset(), "PlayerSettings:\n  organizationId: org\n  projectName: n\n  cloudProjectId: " +
                              std::string(kId) + "\n");
  EXPECT_EQ(record()["corvaneOrgId"], "corv");
}

TEST_F(CloudLinkTest, GrowingPastTheReadableSizeWritesNothing) {
  put_row(project, R"({"title":"Game"})");
  const std::string head = "PlayerSettings:\n  organizationId:\n  projectName: \n  cloudProjectId: \n  corvaneOrgId: \n";
  const std::vector<AssetEdit> edits = {
      {"organizationId", "org"}, {"cloudProjectId", std::string(kId)}, {"projectName", "n"}, {"corvaneOrgId", "c"}};
  const std::size_t growth = rewrite_asset_lines(head, edits).size() - head.size();
  // An asset of `size` bytes that the link makes `size + growth` long.
  auto asset_of = [&](std::size_t size) { return head + std::string(size - head.size() - 1, '#') + "\n"; };
  const std::string too_big = asset_of(1'048'577 - growth);
  write_asset(too_big);
  auto linked = link_cloud_project(project, "org", "c", kId, "n");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().full_text(), kLinkWouldGrowAsset);
  EXPECT_EQ(read_asset(), too_big);
  EXPECT_EQ(row_data(project), R"({"title":"Game"})");

  write_asset(asset_of(1'048'576 - growth));
  ASSERT_TRUE(link_cloud_project(project, "org", "c", kId, "n"));
  EXPECT_EQ(read_asset().size(), 1'048'576u);

  // Unlinking a line without its blank adds one byte.
  const std::string full = asset_of(1'048'576);
  write_asset(full);
  auto unlinked = unlink_cloud_project(project);
  ASSERT_FALSE(unlinked);
  EXPECT_EQ(unlinked.error().full_text(), kUnlinkWouldGrowAsset);
  EXPECT_EQ(read_asset(), full);
}

TEST_F(CloudLinkTest, WithoutARegistryRowTheAssetIsWrittenAndTheLinkFails) {
  auto linked = link_cloud_project(project, "org", "corv", kId, "n");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().full_text(), kNotInRegistry);
  EXPECT_NE(read_asset().find("  cloudProjectId: " + std::string(kId) + "\n"), std::string::npos);
}

TEST_F(CloudLinkTest, ProjectCorvaneOrgId) {
  EXPECT_EQ(project_corvane_org_id(project), std::nullopt);
  put_row(project, R"({"corvaneOrgId":""})");
  EXPECT_EQ(project_corvane_org_id(project), std::nullopt);
  put_row(project, R"({"corvaneOrgId":1234})");
  EXPECT_EQ(project_corvane_org_id(project), "1234");
  put_row(project, R"({"corvaneOrgId":"c-1"})");
  EXPECT_EQ(project_corvane_org_id(project), "c-1");
  put_row(project, "[1]");
  EXPECT_EQ(project_corvane_org_id(project), std::nullopt);
}

struct HookCalls {
  std::vector<std::string> calls;
  void install() {
    auto record = [this](std::string kind) {
      return [this, kind](const std::string& corvane, const std::optional<std::string>& cloud) {
        calls.push_back(kind + " " + corvane + " " + cloud.value_or("<none>"));
      };
    };
    ASSERT_TRUE(seam::install({.cloud_unlinked = record("unlinked"), .cloud_unlink_failed = record("failed")}));
  }
};

TEST_F(CloudLinkTest, UnlinkClearsAssetAndRecordAndReportsOnce) {
  HookCalls hooks;
  hooks.install();
  write_asset("PlayerSettings:\n  organizationId: org\n  projectName: P\n  cloudProjectId: cp\n  corvaneOrgId: cv\n"
              "  cloudEnabled: 0\n");
  put_row(project, R"({"cloudProjectId":"cp","title":"Game","organizationId":"org","corvaneOrgId":"cv",)"
                   R"("projectName":"P","cloudEnabled":true,"vcsProvider":"github"})");
  std::filesystem::create_directories(std::filesystem::path(project) / ".morvel" / "ws");
  ASSERT_TRUE(unlink_cloud_project(project));
  EXPECT_EQ(read_asset(), "PlayerSettings:\n  organizationId: \n  projectName: \n  cloudProjectId: \n  corvaneOrgId: \n"
                          "  cloudEnabled: 0\n");
  EXPECT_EQ(row_data(project), R"({"vcsProvider":"github","title":"Game","cloudEnabled":true})");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(project) / ".morvel" / "ws"));
  EXPECT_EQ(hooks.calls, std::vector<std::string>{"unlinked cv cp"});

  // The asset is gone: the failure reaches the other hook with the old ids.
  put_row(project, R"({"cloudProjectId":"cp2","corvaneOrgId":"cv2"})");
  std::filesystem::remove(std::filesystem::path(project) / "ProjectSettings" / "ProjectSettings.asset");
  auto failed = unlink_cloud_project(project);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(),
            "could not read " + (std::filesystem::path(project) / "ProjectSettings" / "ProjectSettings.asset").string());
  EXPECT_EQ(row_data(project), R"({"cloudProjectId":"cp2","corvaneOrgId":"cv2"})");
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"unlinked cv cp", "failed cv2 cp2"}));

  // No row: the asset is cleared, the record step fails, and the failure
  // hook gets the empty and absent ids.
  write_asset("PlayerSettings:\n  cloudProjectId: z\n");
  sql("DELETE FROM projects;");
  auto no_row = unlink_cloud_project(project);
  ASSERT_FALSE(no_row);
  EXPECT_EQ(no_row.error().full_text(), kNotInRegistry);
  EXPECT_EQ(hooks.calls.back(), "failed  <none>");
}

TEST_F(CloudLinkTest, UnlinkRemovesAVvcsBindingAndSurvivesItsFailure) {
  write_asset(asset());
  const std::string bound = R"({"cloudProjectId":"cp","vcsProvider":"vorna-version-control","organizationName":"o",)"
                            R"("repositoryName":"r","title":"Game"})";
  put_row(project, bound);
  std::filesystem::create_directories(std::filesystem::path(project) / ".morvel" / "ws");
  ASSERT_TRUE(unlink_cloud_project(project));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(project) / ".morvel"));
  EXPECT_EQ(row_data(project), R"({"title":"Game"})");

  // A .morvel that cannot be looked at: the binding stays, the unlink works.
  put_row(project, bound);
  std::filesystem::create_symlink(".morvel", std::filesystem::path(project) / ".morvel");
  ASSERT_TRUE(unlink_cloud_project(project));
  EXPECT_EQ(row_data(project), R"({"title":"Game","vcsProvider":"vorna-version-control","organizationName":"o",)"
                               R"("repositoryName":"r"})");
  EXPECT_TRUE(project_testing::logged(
      "quarn-projects/src/projects|VVCS disconnect after cloud unlink failed: Cannot access Morvel SCM configuration "
      "(ELOOP). Disconnect cannot complete."));
}

// A refresh pass that reads the folder while the program links it must not
// announce the project as connected from the cloud side; an edit of the
// asset by someone else is announced.
TEST_F(CloudLinkTest, ARefreshDuringTheLinkDoesNotReportItAsACloudChange) {
  namespace pr = project_refresh;
  put_row(project, R"({"title":"Game","lastModified":1,"sourceFingerprint":"0|spn:false;"})");
  pr::RefreshGate gate;
  pr::RefreshQuarantine quarantine;
  pr::RefreshEnvironment environment;
  environment.config_dir = config();
  environment.gate = &gate;
  environment.quarantine = &quarantine;
  environment.start_timeout = std::chrono::seconds(30);
  environment.read_timeout = std::chrono::seconds(30);
  bool linked = false;
  environment.reader = [&](pr::ProjectFactsJob job, const pr::ReplySink& reply, const pr::FolderProbe& probe) {
    if (!linked) {
      linked = true;
      EXPECT_TRUE(link_cloud_project(project, "org", "corv", kId, "n"));
    }
    pr::read_project_facts(std::move(job), reply, probe);
  };
  auto summary = pr::refresh_all(false, environment);
  ASSERT_TRUE(summary) << summary.error().full_text();
  EXPECT_TRUE(linked);
  EXPECT_TRUE(summary->connected_paths.empty());

  // Another program links a second project between two passes.
  const auto other = make_project("Other").string();
  put_row(other, R"({"title":"Other","lastModified":1,"sourceFingerprint":"0|spn:false;"})");
  temp.write_file("Other/ProjectSettings/ProjectSettings.asset", "PlayerSettings:\n  cloudProjectId: cp\n  organizationId: o\n");
  environment.reader = {};
  summary = pr::refresh_all(false, environment);
  ASSERT_TRUE(summary) << summary.error().full_text();
  EXPECT_EQ(summary->connected_paths, std::vector<std::string>{other});
}
