#include "quarn_installs/driver_support.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quarn_download_integrity/digest.hpp"
#include "quarn_installs/editor_install.hpp"
#include "quarn_installs/module_install.hpp"
#include "quarn_installs/seam.hpp"
#include "quarn_store/json_library.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "test_support.hpp"

namespace quarn_installs {
namespace {

using downloads::DownloadPlan;
using downloads::EditorPlatform;

Module module(std::string id, std::string url = {}, bool hidden = false, std::vector<Module> children = {}) {
  Module m;
  m.id = std::move(id);
  m.url = std::move(url);
  m.hidden = hidden;
  m.subModules = std::move(children);
  return m;
}

DownloadArtifact artifact(std::optional<std::string> module_id, std::uint64_t size, std::string integrity) {
  DownloadArtifact a;
  a.size_bytes = size;
  a.url = "https://cdn.example/" + module_id.value_or("editor");
  a.fallback_url = "https://catalog.example/x";
  a.integrity = std::move(integrity);
  a.module_id = std::move(module_id);
  a.file_name = "named.tar.xz";
  return a;
}

// An editor with two modules, the second one hidden inside the first.
DownloadPlan editor_plan() {
  DownloadPlan plan;
  plan.artifacts = {artifact(std::nullopt, 100, "sha256-e"), artifact("android", 20, "md5-a")};
  plan.module_tree = {module("android", "https://cdn.example/android", false, {module("sdk", "u", true)})};
  plan.editor_platform = EditorPlatform{"x86_64", "f00dcafe"};
  return plan;
}

TEST(DriverSupport, SavedInstallsComeFromTheirOwnArtifact) {
  const DownloadPlan plan = editor_plan();
  const auto editor = saved_install_for_editor(plan);
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->size_bytes, 100u);
  EXPECT_EQ(editor->integrity, "sha256-e");
  EXPECT_EQ(editor->architecture, "x86_64");
  EXPECT_EQ(editor->short_revision, "f00dcafe");
  ASSERT_TRUE(editor->modules->is_array());
  EXPECT_EQ((*editor->modules)[0]["id"], "android");
  EXPECT_EQ((*editor->modules)[0]["subModules"][0]["id"], "sdk");

  const auto android = saved_install_for_module(plan, "android");
  ASSERT_TRUE(android);
  EXPECT_EQ(android->size_bytes, 20u);
  EXPECT_EQ(android->integrity, "md5-a");
  EXPECT_EQ(android->architecture, "x86_64");
  EXPECT_TRUE(quarn_store::json_equal(android->modules, editor->modules));
  // Ids compare byte for byte; a module without an artifact has nothing kept.
  EXPECT_FALSE(saved_install_for_module(plan, "Android"));
  EXPECT_FALSE(saved_install_for_module(plan, "sdk"));

  // Only a module's artifact: nothing for the editor, the module still kept.
  DownloadPlan modules_only = plan;
  modules_only.artifacts.erase(modules_only.artifacts.begin());
  EXPECT_FALSE(saved_install_for_editor(modules_only));
  EXPECT_TRUE(saved_install_for_module(modules_only, "android"));

  // No editor build: nothing for the editor; the module gets an empty
  // architecture and no revision.
  DownloadPlan anonymous = plan;
  anonymous.editor_platform.reset();
  EXPECT_FALSE(saved_install_for_editor(anonymous));
  const auto module_saved = saved_install_for_module(anonymous, "android");
  ASSERT_TRUE(module_saved);
  EXPECT_EQ(module_saved->architecture, "");
  EXPECT_FALSE(module_saved->short_revision);
}

TEST(DriverSupport, AKeptEditorDownloadBecomesAPlanWithoutAUrl) {
  const DownloadPlan plan = editor_plan();
  const auto rebuilt = plan_from_saved_install(*saved_install_for_editor(plan));
  ASSERT_TRUE(rebuilt);
  DownloadArtifact expected;
  expected.size_bytes = 100;
  expected.integrity = "sha256-e";
  ASSERT_EQ(rebuilt->artifacts.size(), 1u);
  EXPECT_EQ(rebuilt->artifacts[0], expected);
  EXPECT_EQ(rebuilt->module_tree, plan.module_tree);
  EXPECT_EQ(rebuilt->editor_platform, plan.editor_platform);

  // Kept trees that are not a list of modules give no plan.
  for (const char* modules : {R"({"id":"android"})", R"([{"url":"no-id"}])", "null", R"([{"id":5}])"}) {
    SavedInstall saved{.architecture = "x86_64", .modules = *quarn_store::parse_json(modules)};
    EXPECT_FALSE(plan_from_saved_install(saved)) << modules;
  }
  SavedInstall empty_tree{.architecture = "x86_64", .modules = quarn_store::Json::array()};
  EXPECT_TRUE(plan_from_saved_install(empty_tree));
}

TEST(DriverSupport, KeptModuleDownloadsAreReadAgainstTheFirstEntrysTree) {
  const DownloadPlan plan = editor_plan();
  SavedInstall first = *saved_install_for_module(plan, "android");
  SavedInstall second = first;
  second.integrity = "md5-s";
  second.size_bytes = 5;

  const auto rebuilt = plan_from_saved_modules({{"android", first}, {"sdk", second}});
  ASSERT_TRUE(rebuilt);
  ASSERT_EQ(rebuilt->artifacts.size(), 2u);
  EXPECT_EQ(rebuilt->artifacts[0].module_id, "android");
  EXPECT_EQ(rebuilt->artifacts[1].module_id, "sdk");
  EXPECT_EQ(rebuilt->artifacts[1].integrity, "md5-s");
  EXPECT_EQ(rebuilt->artifacts[1].size_bytes, 5u);
  EXPECT_EQ(rebuilt->artifacts[1].url, "");
  EXPECT_FALSE(rebuilt->artifacts[1].fallback_url);
  EXPECT_EQ(rebuilt->module_tree, plan.module_tree);
  EXPECT_FALSE(rebuilt->editor_platform);

  EXPECT_FALSE(plan_from_saved_modules({}));
  // The third entry's own tree has its module, but only the first counts.
  SavedInstall third = first;
  third.modules = quarn_store::Json::array({quarn_releases_core::model::write_json_value(module("ios", "u"))});
  EXPECT_FALSE(plan_from_saved_modules({{"android", first}, {"sdk", second}, {"ios", third}}));
  SavedInstall unreadable = first;
  unreadable.modules = quarn_store::Json::object();
  EXPECT_FALSE(plan_from_saved_modules({{"android", unreadable}}));
}

TEST(DriverSupport, ASavedModuleFileNeedsAModuleALandedFileAndAKeptRecord) {
  DownloadItem item;
  item.module_id = "android";
  item.landed_files = {"/d/android.zip", "/d/second.zip"};
  item.saved = SavedInstall{.integrity = "md5-a", .architecture = "x86_64"};
  const auto file = saved_module_file(item);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->module_id, "android");
  EXPECT_EQ(file->file, "/d/android.zip");
  EXPECT_EQ(file->saved, *item.saved);

  DownloadItem editor_entry = item;
  editor_entry.module_id.reset();
  DownloadItem nothing_landed = item;
  nothing_landed.landed_files.clear();
  DownloadItem nothing_kept = item;
  nothing_kept.saved.reset();
  for (const auto* lacking : {&editor_entry, &nothing_landed, &nothing_kept}) EXPECT_FALSE(saved_module_file(*lacking));
}

class KeptFileCheck : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    installs_test::set_up(temp.path());
    downloads = installs_test::config_dir(temp.path()) / "downloads";
    file = temp.write_file("config/vornaquarn/downloads/Editor.tar.xz", "the editor archive");
  }
  std::string digest(std::string_view algorithm) const {
    return *quarn_download_integrity::digest::digest_file(algorithm, file);
  }
  bool verify(std::optional<std::string> integrity, const std::filesystem::path& path) const {
    return verify_downloaded_file(SavedInstall{.integrity = std::move(integrity), .architecture = "x86_64"}, path);
  }

  std::filesystem::path downloads;
  std::filesystem::path file;
};

TEST_F(KeptFileCheck, TheKeptIntegrityDecidesTheAlgorithm) {
  const std::string sha256 = digest("sha256");
  const std::string md5 = digest("md5");
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"sha256-" + sha256, true},
      {" \t sha256-" + sha256 + "\n", true},
      {"SHA512-" + digest("sha512"), true},
      {md5, true},  // a bare 32-digit value is an MD5 checksum
      {"md5-" + md5, true},
      {"sha256-" + std::string(64, '0'), false},
      {sha256, false},  // bare, so compared as MD5
      {"sha999-" + sha256, false},
      {"   ", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& [integrity, verified] : cases) {
    EXPECT_EQ(verify(integrity, file), verified) << integrity.value_or("(none)");
  }
}

TEST_F(KeptFileCheck, OnlyARegularFileInsideTheDownloadFolderPasses) {
  const std::string integrity = "sha256-" + digest("sha256");
  const auto outside = temp.write_file("elsewhere/Editor.tar.xz", "the editor archive");
  const auto sibling = temp.write_file("config/vornaquarn/downloads-old/Editor.tar.xz", "the editor archive");
  std::filesystem::create_symlink(outside, downloads / "link-out.tar.xz");
  std::filesystem::create_symlink(file, downloads / "link-in.tar.xz");
  std::filesystem::create_directories(downloads / "Folder.tar.xz");
  const std::pair<std::filesystem::path, bool> cases[] = {
      {file, true},
      {downloads / "." / "Editor.tar.xz", true},
      {downloads / "link-in.tar.xz", true},
      {downloads / "link-out.tar.xz", false},  // the link lies inside, its file does not
      {outside, false},
      {sibling, false},  // a folder whose name only starts like the download folder
      {downloads / "Folder.tar.xz", false},
      {downloads / "missing.tar.xz", false},
      {downloads, false},
  };
  for (const auto& [path, verified] : cases) EXPECT_EQ(verify(integrity, path), verified) << path;

  // A download folder that does not exist verifies nothing.
  std::filesystem::remove_all(downloads);
  EXPECT_FALSE(verify(integrity, downloads / "Editor.tar.xz"));
}

class Companions : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override { installs_test::set_up(temp.path()); }
};

TEST_F(Companions, HiddenChildrenOfSelectedModulesComeAlong) {
  const std::vector<Module> tree = {
      module("android", "https://cdn.example/android", false,
             {module("sdk", "https://cdn.example/sdk", true), module("ndk", "", true),
              module("jdk", "https://cdn.example/jdk", true), module("docs", "https://cdn.example/docs")}),
      module("ios", "https://cdn.example/ios", false, {module("xcode", "https://cdn.example/xcode", true)}),
  };
  const auto ids = [](const std::vector<DownloadArtifact>& artifacts) {
    std::vector<std::string> out;
    for (const auto& a : artifacts) out.push_back(*a.module_id);
    return out;
  };
  using Ids = std::vector<std::string>;
  // ndk has no URL; jdk is selected itself; docs is not hidden; ios is not selected.
  EXPECT_EQ(ids(companion_module_artifacts(tree, {"android", "jdk"}, {}, std::nullopt)), Ids{"sdk"});
  EXPECT_EQ(ids(companion_module_artifacts(tree, {"android", "ios"}, {}, std::nullopt)), (Ids{"sdk", "jdk", "xcode"}));
  EXPECT_EQ(ids(companion_module_artifacts(tree, {"android", "ios"}, {"sdk", "xcode"}, std::nullopt)), Ids{"jdk"});
  EXPECT_EQ(ids(companion_module_artifacts(tree, {"sdk"}, {}, std::nullopt)), Ids{});

  const auto placed = companion_module_artifacts(tree, {"ios"}, {"other"}, std::filesystem::path("/manifests/x"));
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].url, "https://cdn.example/xcode");
  EXPECT_EQ(placed[0].manifest_dir, "/manifests/x");
  EXPECT_FALSE(companion_module_artifacts(tree, {"ios"}, {}, std::nullopt)[0].manifest_dir);
}

TEST(DriverSupport, ValuesAreInheritedFromTheNearestAncestorUpToARequestedModule) {
  const std::vector<Module> nested = {module("a", "u", false, {module("b", "u", true, {module("c", "u", true)})}),
                                      module("d", "u")};
  std::vector<FlatModule> tree;
  flatten_modules(nested, std::nullopt, tree);
  std::vector<DownloadArtifact> artifacts = {artifact(std::nullopt, 1, ""), artifact("c", 1, ""), artifact("b", 1, ""),
                                             artifact("d", 1, ""), artifact("unknown", 1, "")};
  using Values = std::vector<std::optional<std::string>>;
  const std::vector<std::pair<std::string, std::string>> from_a = {{"a", "x"}};
  EXPECT_EQ(inherited_module_values(tree, {}, from_a, artifacts),
            (Values{std::nullopt, "x", "x", std::nullopt, std::nullopt}));
  // A requested module stops the climb.
  EXPECT_EQ(inherited_module_values(tree, {"b"}, from_a, artifacts),
            (Values{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  // A module's own value wins, and the first entry of a key counts.
  EXPECT_EQ(inherited_module_values(tree, {"c"}, {{"c", "own"}, {"a", "x"}, {"c", "later"}}, artifacts),
            (Values{std::nullopt, "own", "x", std::nullopt, std::nullopt}));
}

TEST(DriverSupport, AHiddenSubModuleTakesItsParentsValueButNeverClimbsPastARequestedModule) {
  const std::vector<FlatModule> tree = {{.id = "g"}, {.id = "p", .parent = "g"}, {.id = "c", .parent = "p"}};
  const std::vector<DownloadArtifact> artifacts = {artifact("c", 1, "")};
  using Values = std::vector<std::optional<std::string>>;
  EXPECT_EQ(inherited_module_values(tree, {"p"}, {{"p", "from-p"}, {"g", "from-g"}}, artifacts), Values{"from-p"});
  EXPECT_EQ(inherited_module_values(tree, {"p"}, {{"g", "from-g"}}, artifacts), Values{std::nullopt});
  EXPECT_EQ(inherited_module_values(tree, {}, {{"g", "from-g"}}, artifacts), Values{"from-g"});
}

// A parent chain that loops (a -> b -> a) gives nothing after as many steps
// as the tree has entries; a value on the loop is still found.
TEST(DriverSupport, ALoopingParentChainEnds) {
  const std::vector<FlatModule> looping = {{.id = "a", .parent = "b"}, {.id = "b", .parent = "a"}, {.id = "x"}};
  const std::vector<DownloadArtifact> artifacts = {artifact("a", 1, ""), artifact("b", 1, "")};
  using Values = std::vector<std::optional<std::string>>;
  EXPECT_EQ(inherited_module_values(looping, {}, {{"x", "v"}}, artifacts), (Values{std::nullopt, std::nullopt}));
  EXPECT_EQ(inherited_module_values(looping, {}, {{"b", "v"}}, artifacts), (Values{"v", "v"}));
  const std::vector<FlatModule> self = {{.id = "s", .parent = "s"}};
  EXPECT_EQ(inherited_module_values(self, {}, {}, {artifact("s", 1, "")}), Values{std::nullopt});
}

TEST(DriverSupport, InstalledModulesTheRequestDoesNotNameAreDropped) {
  const std::vector<DownloadArtifact> plan = {artifact(std::nullopt, 1, "editor"), artifact("a", 1, "a"),
                                              artifact("b", 1, "b"), artifact("c", 1, "c"), artifact("a", 1, "a2")};
  // The integrity texts tell the artifacts apart.
  const auto tags = [](const std::vector<DownloadArtifact>& artifacts) {
    std::vector<std::string> out;
    for (const auto& a : artifacts) out.push_back(a.integrity.value_or(""));
    return out;
  };
  using Tags = std::vector<std::string>;
  using Positions = std::vector<std::size_t>;
  struct Case {
    std::string_view name;
    ModuleIdSet installed;
    bool suppress;
    Tags kept;
    Positions positions;
  };
  const Case cases[] = {
      {"nothing installed", {}, false, {"editor", "a", "b", "c", "a2"}, {}},
      {"a requested again, b not requested", {"a", "b"}, false, {"editor", "a", "c", "a2"}, {1, 3}},
      {"the same with positions suppressed", {"a", "b"}, true, {"editor", "a", "c", "a2"}, {}},
      {"installed ids the plan does not hold", {"z"}, false, {"editor", "a", "b", "c", "a2"}, {}},
  };
  const std::vector<std::string> requested = {"a", "c"};
  for (const auto& c : cases) {
    const auto result = drop_installed_module_artifacts(plan, requested, c.installed, c.suppress);
    EXPECT_EQ(tags(result.kept), c.kept) << c.name;
    EXPECT_EQ(result.positions, c.positions) << c.name;
    std::vector<bool> reported;
    for (const auto& a : plan) reported.push_back(is_installed_unrequested(a, c.installed, requested));
    const bool b_dropped = c.installed.contains("b");
    EXPECT_EQ(reported, (std::vector<bool>{false, false, b_dropped, false, false})) << c.name;
  }
}

struct HoldCase {
  const char* held_action;
  bool held;
};

// The hold hook is process-wide: every case runs in a process of its own.
class HoldBack : public foundation_testing::TempDirTest {
 protected:
  static const char*& held_action() {
    static const char* action = nullptr;
    return action;
  }
  void hold(const char* action) {
    held_action() = action;
    install_seam::install({.agent_preview_hold = [](std::string_view asked) { return asked == held_action(); }});
  }
  // Reports of the install phases: a held install starts none.
  std::vector<std::uint8_t> phases;
  install_exec::InstallPhaseReporter reporter{[this](std::uint8_t phase) { phases.push_back(phase); }};
};

TEST_F(HoldBack, AHeldEditorInstallEndsWithItsTextWithoutStarting) {
  hold("install-vorna-editor");
  const auto installer = temp.write_file("Editor.tar.xz", "not looked at");
  auto outcome = install_exec::install_editor({"2022.3.5f1", "x86_64", installer, {}}, reporter);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().withheld_by_agent_preview);
  EXPECT_EQ(error_text(outcome.error()), "davad-ozadova held the install back");
  EXPECT_EQ(specific_failure_text(outcome.error()), "davad-ozadova held the install back");
  EXPECT_EQ(outcome.error().describe(), "WithheldByAgentPreview");
  EXPECT_TRUE(phases.empty());
}

TEST_F(HoldBack, AHeldModuleInstallEndsWithItsTextWithoutStarting) {
  hold("install-vorna-editor-module");
  install_exec::ModuleInstallRequest request;
  request.version = "2022.3.5f1";
  request.module_id = "android";
  request.installer_path = temp / "missing.zip";
  request.editor_folder = temp / "editor";
  auto outcome = install_exec::install_module(request, reporter);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(error_text(outcome.error()), "davad-ozadova held the install back");
  EXPECT_TRUE(phases.empty());
}

TEST_F(HoldBack, TheHookIsAskedWithTheInstallsOwnActionName) {
  // Held for modules only: the editor install starts (and stops at its
  // missing archive).
  hold("install-vorna-editor-module");
  auto outcome = install_exec::install_editor({"2022.3.5f1", "x86_64", temp / "missing.tar.xz", {}}, reporter);
  ASSERT_FALSE(outcome);
  EXPECT_FALSE(outcome.error().withheld_by_agent_preview);
  ASSERT_TRUE(outcome.error().failure);
  EXPECT_EQ(outcome.error().failure->kind, InstallFailure::Kind::InstallerMissing);
  EXPECT_EQ(phases, std::vector<std::uint8_t>{0});
}

}  // namespace
}  // namespace quarn_installs
