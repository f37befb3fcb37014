// Folder reads and render pipeline detection on real project folders.
#include <condition_variable>
#include <gtest/gtest.h>

#include "fixture_writer.hpp"
#include "project_fixture.hpp"
#include "quarn_projects/project_refresh.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_projects::project_refresh {
namespace {

using quarn_store::Json;

std::vector<ProjectFactsReply> read_all(const ProjectFactsJob& job) {
  std::vector<ProjectFactsReply> replies;
  read_project_facts(job, [&](ProjectFactsReply r) { replies.push_back(std::move(r)); return true; },
                     real_folder_probe());
  return replies;
}

const FactChange* find(const FactChanges& changes, std::string_view key) {
  for (const auto& c : changes) {
    if (c.key == key) return &c;
  }
  return nullptr;
}

class FolderReaderTest : public project_testing::ProjectTest {
 protected:
  Facts facts_of(const ProjectFactsJob& job) {
    auto replies = read_all(job);
    EXPECT_EQ(replies.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<FolderPresent>(replies.at(0)));
    EXPECT_TRUE(std::holds_alternative<Facts>(replies.at(1)));
    return std::get<Facts>(replies.at(1));
  }
  std::string fingerprint(const Facts& facts) {
    const FactChange* fp = find(facts.changes, "sourceFingerprint");
    return fp ? fp->value->get<std::string>() : std::string();
  }
};

TEST_F(FolderReaderTest, AnEmptyFolderAndItsUnchangedReread) {
  std::filesystem::create_directories(temp / "Empty");
  temp.write_file("file", "x");
  EXPECT_EQ(read_all({.path = (temp / "file").string()}).size(), 1u);
  EXPECT_TRUE(std::holds_alternative<FolderMissing>(read_all({.path = (temp / "file").string()}).at(0)));

  ProjectFactsJob job{.path = (temp / "Empty").string()};
  const Facts facts = facts_of(job);
  EXPECT_EQ(facts.cloud_link_state, CloudLinkState::Undetermined);
  EXPECT_EQ(facts.settings_read_sequence, 0u);
  std::vector<std::string> keys;
  for (const auto& c : facts.changes) keys.push_back(c.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "hasCustomDisplayName", "cloudProjectId", "organizationId",
                                            "localProjectId", "cloudEnabled", "projectName", "isCustomEditor",
                                            "lastModified", "renderPipeline", "buildTarget", "sourceFingerprint"}));
  EXPECT_EQ(find(facts.changes, "title")->value, Json("Empty"));
  EXPECT_EQ(find(facts.changes, "cloudProjectId")->kind, FactChange::Kind::Remove);
  EXPECT_EQ(find(facts.changes, "renderPipeline")->value, Json("Unknown"));
  const std::string fp = fingerprint(facts);
  EXPECT_TRUE(fp.ends_with("|quarn-zeph-derive:5;spn:false;usn:0")) << fp;

  job.previous_fingerprint = fp;
  auto again = read_all(job);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Unchanged>(again.at(1)));
  // Forced reads never take the shortcut.
  job.force_full_read = true;
  EXPECT_TRUE(std::holds_alternative<Facts>(read_all(job).at(1)));
}

TEST_F(FolderReaderTest, FingerprintFollowsListedFilesOnly) {
  const auto folder = make_project("P");
  temp.write_file("P/.git/HEAD", "ref: refs/heads/main\n");
  ProjectFactsJob job{.path = folder.string()};
  job.previous_fingerprint = fingerprint(facts_of(job));
  temp.write_file("P/Assets/a.txt", "content");  // inside Assets: not stamped
  // Creating Assets/a.txt changed Assets' time, not the project folder's.
  EXPECT_TRUE(std::holds_alternative<Unchanged>(read_all(job).at(1)));
  temp.write_file("P/.git/HEAD", "ref: refs/heads/other-branch\n");
  EXPECT_TRUE(std::holds_alternative<Facts>(read_all(job).at(1)));
}

TEST_F(FolderReaderTest, VersionNamesAndCloudIds) {
  const auto folder = make_project("P");
  temp.write_file("P/UserSettings/ProjectName.txt", "  My Name \n");
  temp.write_file("P/ProjectSettings/ProjectSettings.asset",
                  "PlayerSettings:\n  cloudProjectId: abc\n  organizationId: org\n  productGUID: 1234\n"
                  "  cloudEnabled: 0\n");
  Facts facts = facts_of({.path = folder.string()});
  EXPECT_EQ(find(facts.changes, "title")->value, Json("My Name"));
  EXPECT_EQ(find(facts.changes, "hasCustomDisplayName")->value, Json(true));
  EXPECT_EQ(find(facts.changes, "version")->value, Json("2022.3.5f1"));
  EXPECT_EQ(find(facts.changes, "changeset")->value, Json("abc123"));
  EXPECT_EQ(find(facts.changes, "cloudEnabled")->value, Json(true));
  EXPECT_EQ(facts.cloud_link_state, CloudLinkState::Linked);
  EXPECT_GT(facts.settings_read_sequence, 0u);

  // A stored fingerprint of the same version file keeps the stored version.
  const std::string fp = fingerprint(facts);
  temp.write_file("P/ProjectSettings/ProjectName.txt", "Other\n");
  facts = facts_of({.path = folder.string(), .previous_fingerprint = fp, .keep_cloud_project_id = true});
  EXPECT_EQ(find(facts.changes, "version"), nullptr);
  EXPECT_EQ(find(facts.changes, "cloudProjectId"), nullptr);
  EXPECT_NE(find(facts.changes, "organizationId"), nullptr);

  // A truncated asset with both ids: linked, but the read is partial.
  temp.write_file("P/ProjectSettings/ProjectSettings.asset",
                  "PlayerSettings:\n  cloudProjectId: abc\n  organizationId: org\n  productName: \"cut");
  facts = facts_of({.path = folder.string()});
  EXPECT_EQ(facts.cloud_link_state, CloudLinkState::Linked);
  EXPECT_TRUE(fingerprint(facts).ends_with("|quarn-zeph-partial;asset"));
  temp.write_file("P/ProjectSettings/ProjectSettings.asset", "  cloudProjectId: abc\n");
  facts = facts_of({.path = folder.string()});
  EXPECT_EQ(facts.cloud_link_state, CloudLinkState::Undetermined);
  EXPECT_TRUE(fingerprint(facts).ends_with("|quarn-zeph-partial"));
}

TEST_F(FolderReaderTest, UnreadableFilesLeaveTheirKeysOut) {
  const auto folder = make_project("P");
  // A file over the 1 MiB cap reads as unreadable, like one without permission.
  temp.write_file("P/ProjectSettings/ProjectSettings.asset", std::string(1048577, 'a'));
  Facts facts = facts_of({.path = folder.string(), .show_product_names = true});
  for (const char* key : {"cloudProjectId", "organizationId", "localProjectId", "cloudEnabled", "projectName", "title"}) {
    EXPECT_EQ(find(facts.changes, key), nullptr) << key;
  }
  std::filesystem::remove(folder / "ProjectSettings/ProjectVersion.txt");
  std::filesystem::create_directories(folder / "ProjectSettings/ProjectVersion.txt");
  facts = facts_of({.path = folder.string()});
  EXPECT_EQ(find(facts.changes, "sourceFingerprint"), nullptr);
  EXPECT_EQ(find(facts.changes, "version"), nullptr);
}

// --- render pipeline ---------------------------------------------------------

constexpr const char* kQualityHeader = "%YAML 1.1\n--- !u!47 &1\nQualitySettings:\n  m_CurrentQuality: ";

class PipelineTest : public project_testing::ProjectTest {
 protected:
  PipelineCaches caches;
  Instant now = Clock::now();
  NowFn clock = [this] { return now; };
  std::filesystem::path project;
  void SetUp() override {
    ProjectTest::SetUp();
    project = make_project("P");
  }
  std::optional<RenderPipelineReading> detect() { return detect_render_pipeline(project.string(), caches, clock); }
  void quality(const std::string& current, const std::string& levels) {
    temp.write_file("P/ProjectSettings/QualitySettings.asset", kQualityHeader + current + "\n  m_QualitySettings:\n" + levels);
  }
  void graphics(const std::string& value) {
    temp.write_file("P/ProjectSettings/GraphicsSettings.asset",
                    "--- !u!30 &1\nGraphicsSettings:\n  m_CustomRenderPipeline: " + value + "\n");
  }
  void pipeline_asset(const std::string& folder, const std::string& guid, const std::string& script) {
    temp.write_file("P/Assets/" + folder + "/Pipe.asset.meta", "fileFormatVersion: 2\nguid: " + guid + "\n");
    temp.write_file("P/Assets/" + folder + "/Pipe.asset",
                    "--- !u!114 &1\nMonoBehaviour:\n  m_Script: {fileID: 11500000, guid: " + script + ", type: 3}\n");
  }
};

TEST_F(PipelineTest, SettingsDecideWithoutAnAsset) {
  EXPECT_EQ(detect(), (RenderPipelineReading{"Unknown", true}));
  quality("0", "  - m_Name: Low\n    customRenderPipeline: {fileID: 0}\n");
  graphics("{fileID: 0}");
  EXPECT_EQ(detect(), (RenderPipelineReading{"BUILT_IN", true}));
  quality("0", "  - m_Name: Low\n    customRenderPipeline: null\n");
  EXPECT_EQ(detect(), (RenderPipelineReading{"BUILT_IN", true}));
  // Every level has its own pipeline and the index is past the end.
  quality("2", "  - m_Name: A\n    customRenderPipeline: Null\n  - m_Name: B\n    customRenderPipeline: Null\n");
  EXPECT_EQ(detect(), (RenderPipelineReading{"Unknown", true}));
  temp.write_file("P/ProjectSettings/QualitySettings.asset", std::string(kQualityHeader) + "0\n--- !u!1 &2\nX:\n");
  EXPECT_EQ(detect(), (RenderPipelineReading{"Unknown", true}));
  // An unreadable graphics asset makes the answer unobtainable.
  std::filesystem::remove(project / "ProjectSettings/GraphicsSettings.asset");
  std::filesystem::create_directories(project / "ProjectSettings/GraphicsSettings.asset/x");
  quality("0", "  - m_Name: A\n    customRenderPipeline: {fileID: 1, guid: aa}\n");
  EXPECT_EQ(detect(), std::nullopt);
}

TEST_F(PipelineTest, AssetSearchIsRememberedAndConfirmed) {
  const std::string guid = "0123456789abcdef0123456789abcdef";
  // The reference continues on a deeper line.
  quality("0", "  - m_Name: A\n    customRenderPipeline: {fileID: 11400000,\n      guid: " + guid + ", type: 2}\n");
  EXPECT_EQ(detect(), (RenderPipelineReading{"Unknown", false}));
  // Within 600 s nothing is walked again, even though the asset now exists.
  pipeline_asset("a/b", guid, "bf2edee5c58d82540a51f03df9d42094");
  now += std::chrono::seconds(599);
  EXPECT_EQ(detect(), (RenderPipelineReading{"Unknown", false}));
  now += std::chrono::seconds(1);
  EXPECT_EQ(detect(), (RenderPipelineReading{"URP", true}));
  EXPECT_EQ(caches.found.size(), 1u);
  EXPECT_TRUE(caches.missing.empty());
  // The remembered path is confirmed against its .meta and classified anew.
  temp.write_file("P/Assets/a/b/Pipe.asset",
                  "MonoBehaviour:\n  m_Script: {fileID: 1, guid: 0cf1dab834d4ec34195b920ea7bbf9ec, type: 3}\n");
  EXPECT_EQ(detect(), (RenderPipelineReading{"HDRP", true}));
  // Upper-case hex in the .meta does not match; the stale entry leads to a walk.
  temp.write_file("P/Assets/a/b/Pipe.asset.meta", "guid: 0123456789ABCDEF0123456789abcdef\n");
  EXPECT_EQ(detect(), (RenderPipelineReading{"Unknown", false}));
}

TEST_F(PipelineTest, SymlinksAreNotFollowedAndFailuresAreRemembered) {
  const std::string guid = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  graphics("{fileID: 11400000, guid: " + guid + ", type: 2}");
  quality("0", "  - m_Name: A\n");
  temp.write_file("Outside/x/Pipe.asset.meta", "guid: " + guid + "\n");
  temp.write_file("Outside/x/Pipe.asset", "MonoBehaviour:\n  m_Script: {guid: z}\n");
  std::filesystem::create_directory_symlink(temp / "Outside/x", project / "Assets/link");
  EXPECT_EQ(detect(), (RenderPipelineReading{"Unknown", false}));

  // A failed search is remembered for 120 s.
  caches.missing.clear();
  caches.failed[{project.string(), guid}] = now;
  now += std::chrono::seconds(119);
  EXPECT_EQ(detect(), std::nullopt);
  now += std::chrono::seconds(1);
  EXPECT_EQ(detect(), (RenderPipelineReading{"Unknown", false}));
  EXPECT_TRUE(caches.failed.empty());
}

TEST_F(PipelineTest, AnUnreadableFolderMakesTheSearchInconclusive) {
  // Run as an unprivileged user in a child, where permissions bite.
  const std::string guid = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
  graphics("{fileID: 1, guid: " + guid + "}");
  quality("0", "  - m_Name: A\n");
  std::filesystem::create_directories(project / "Assets/locked");
  std::filesystem::permissions(project / "Assets/locked", std::filesystem::perms::owner_all);
  std::filesystem::permissions(temp.path(), std::filesystem::perms::all);
  for (auto& entry : std::filesystem::recursive_directory_iterator(temp.path())) {
    if (entry.path() != project / "Assets/locked" && !entry.is_symlink()) {
      std::filesystem::permissions(entry.path(),
                                   std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                   std::filesystem::perm_options::add);
    }
  }
  auto child = foundation_testing::run_child({.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                                  std::filesystem::read_symlink("/proc/self/exe").string(),
                                                  "--gtest_filter=PipelineChild.UnreadableFolder"},
                                         .environment = std::vector<std::string>{
                                             "QUARN_PIPELINE_PROJECT=" + project.string(), "PATH=/usr/bin:/bin"}});
  EXPECT_TRUE(child.exited_with(0)) << child.out << child.err;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

TEST(PipelineChild, UnreadableFolder) {
  const char* project = std::getenv("QUARN_PIPELINE_PROJECT");
  if (project == nullptr) GTEST_SKIP() << "runs only as the child of AnUnreadableFolderMakesTheSearchInconclusive";
  PipelineCaches caches;
  Instant now = Clock::now();
  const NowFn clock = [&] { return now; };
  EXPECT_EQ(detect_render_pipeline(project, caches, clock), std::nullopt);
  EXPECT_EQ(caches.failed.size(), 1u);
  // Within 120 s the remembered failure answers without walking.
  now += std::chrono::seconds(60);
  EXPECT_EQ(detect_render_pipeline(project, caches, clock), std::nullopt);
}

}  // namespace
}  // namespace quarn_projects::project_refresh

namespace quarn_projects::project_refresh {
namespace {

// The build target is decoded from the settings asset; a file without one
// removes the stored value, a file that cannot be read keeps it.
TEST_F(FolderReaderTest, TheBuildTargetIsDecodedFromTheSettingsAsset) {
  using build_target_test::field;
  const auto folder = make_project("P");
  build_target_test::Fixture asset;
  asset.types.push_back({162, build_target_test::settings_tree()});
  asset.objects.push_back({1, 0, build_target_test::settings_data(false, 24)});
  temp.write_file("P/Library/EditorUserBuildSettings.asset", build_target_test::write_file(asset));
  const ProjectFactsJob job{.path = folder.string(), .force_full_read = true};
  Facts facts = facts_of(job);
  const FactChange* target = find(facts.changes, "buildTarget");
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->kind, FactChange::Kind::Set);
  EXPECT_EQ(target->value, Json("StandaloneLinux64"));

  temp.write_file("P/Library/EditorUserBuildSettings.asset", "not a serialized file");
  facts = facts_of(job);
  target = find(facts.changes, "buildTarget");
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->kind, FactChange::Kind::Remove);

  std::filesystem::remove(folder / "Library/EditorUserBuildSettings.asset");
  std::filesystem::create_directory(folder / "Library/EditorUserBuildSettings.asset");
  facts = facts_of(job);
  EXPECT_EQ(find(facts.changes, "buildTarget"), nullptr);
}

}  // namespace
}  // namespace quarn_projects::project_refresh
