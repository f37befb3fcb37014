#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_install_state/module_layout.hpp"
#include "quarn_install_state/module_target.hpp"

namespace quarn_install_state {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

std::vector<std::string> names(const Paths& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) out.push_back(path.filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ModuleLayoutRules, DestinationsAndOutermostPaths) {
  EXPECT_EQ(module_destination_text("language-ja", "{VORNA_PATH}/Editor/Data/Localization/"),
            "{VORNA_PATH}/Editor/Data/Localization/ja.po");
  EXPECT_EQ(module_destination_text("language-", "/x"), std::nullopt);
  EXPECT_EQ(module_destination_text("documentation", "/a/Documentation/"), "/a/Documentation/");
  EXPECT_EQ(module_destination_text("documentation", "/a/Docs"), "/a/Docs/Documentation");
  EXPECT_EQ(module_destination_text("webgl", ""), std::nullopt);
  EXPECT_EQ(module_install_path("documentation", "/a/Docs"), fs::path("/a/Docs/Documentation"));
  EXPECT_EQ(outermost_paths({"A/B", "A", "A/B/C", "A"}), (Paths{"A"}));
  EXPECT_TRUE(is_strictly_inside("/a/b", "/a/"));
  EXPECT_FALSE(is_strictly_inside("/a/.", "/a"));
  EXPECT_FALSE(is_strictly_inside("/a/b/../c", "/a"));
  EXPECT_FALSE(platform_support_folder("Android"));
  EXPECT_TRUE(lives_in_editor_folder({"docs", "{VORNA_PATH}/Docs"}, {}));
  EXPECT_FALSE(lives_in_editor_folder({"docs", "/elsewhere/Docs"}, {}));
  EXPECT_TRUE(lives_in_editor_folder({"docs", std::nullopt}, {{"docs-extra", "/x", "{VORNA_PATH}\\Docs", "docs"}}));
}

class ModuleFiles : public foundation_testing::TempDirTest {
 protected:
  fs::path engines() const { return temp / "6000.0.23f1" / "Editor" / "Data" / "PlaybackEngines"; }
  void make(std::string_view relative) { temp.write_file("6000.0.23f1/Editor/Data/PlaybackEngines/" + std::string(relative), "x"); }
};

TEST_F(ModuleFiles, PlatformAndStandaloneSupportFolders) {
  make("androidplayer/a.so");
  EXPECT_EQ(names(module_removal_paths({"android"}, {engines()}, {}).value()), std::vector<std::string>{"androidplayer"});

  make("LinuxStandaloneSupport/Variations/linux64_trelix_development/x");
  make("LinuxStandaloneSupport/Variations/linux64_trelix_nondevelopment/x");
  make("LinuxStandaloneSupport/Variations/.DS_Store");
  EXPECT_EQ(names(module_removal_paths({"linux-trelix"}, {engines()}, {}).value()),
            std::vector<std::string>{"LinuxStandaloneSupport"});
  make("LinuxStandaloneSupport/Variations/linux64_mono_development/x");
  make("LinuxStandaloneSupport/Variations/linux64_mono_server/x");
  EXPECT_EQ(names(module_removal_paths({"linux-trelix"}, {engines()}, {}).value()),
            (std::vector<std::string>{"linux64_trelix_development", "linux64_trelix_nondevelopment"}));
  EXPECT_EQ(names(module_removal_paths({"linux-mono"}, {engines()}, {}).value()),
            std::vector<std::string>{"linux64_mono_development"});
  EXPECT_EQ(names(module_removal_paths({"linux-server"}, {engines()}, {}).value()),
            std::vector<std::string>{"linux64_mono_server"});
}

TEST_F(ModuleFiles, TargetChecks) {
  const fs::path folder = temp / "6000.0.23f1";
  make("AndroidPlayer/a.so");
  temp.write_file("outside/AndroidPlayer/keep", "keep");
  fs::create_directories(folder / "Editor/Data/Other");
  fs::create_directory_symlink(temp / "outside", folder / "Editor/Data/Linked");
  using Kind = ModuleTargetRefusal::Kind;
  struct Case {
    fs::path target;
    Paths others;
    std::optional<Kind> kind;
  };
  const Case cases[] = {
      {folder, {}, Kind::OutsideEditor},
      {folder / "Editor/../../outside", {}, Kind::OutsideEditor},
      {folder / "Editor/Data/Linked/AndroidPlayer", {}, Kind::ResolvesOutside},
      {folder / "Editor/Data/Other", {folder / "Editor/Data/Other/Sub"}, Kind::SharedLocation},
      {folder / "Editor/Data/Other", {folder / "Editor/Data/Other/"}, Kind::SharedLocation},
      {folder / "Editor/Data/Other", {folder / "Editor/Data"}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto refused = check_module_targets({c.target}, folder, "docs", c.others);
    ASSERT_EQ(refused.has_value(), c.kind.has_value()) << c.target;
    if (refused) {
      EXPECT_EQ(refused->kind, *c.kind) << c.target << ": " << refused->text();
    }
  }
  EXPECT_EQ(check_module_targets({folder / "Editor/Data/Other"}, folder, "docs", {"/a/../b"})->kind, Kind::SharedLocation);
  EXPECT_EQ(check_module_targets({folder}, folder, "docs", {})->text(),
            "target \"" + folder.string() + "\" is outside editor \"" + folder.string() + "\"");
}

TEST_F(ModuleFiles, RemovalStaysInsideTheEditor) {
  const fs::path folder = fs::canonical(temp.path()) / "6000.0.23f1";
  make("AndroidPlayer/lib/a.so");
  temp.write_file("outside/keep", "keep");
  fs::create_directory_symlink(temp / "outside", engines() / "AndroidPlayer" / "lib" / "escape");
  fs::create_symlink(temp / "outside" / "keep", engines() / "Planted");
  // A link in the target's place is never followed nor removed.
  const auto planted = remove_module_target(folder / "Editor/Data/PlaybackEngines/Planted", folder);
  ASSERT_TRUE(planted);
  EXPECT_EQ(planted->text(), "refusing to remove " + (folder / "Editor/Data/PlaybackEngines/Planted").string() +
                                 ": it is a symbolic link");
  EXPECT_FALSE(remove_module_target(folder / "Editor/Data/PlaybackEngines/AndroidPlayer", folder));
  EXPECT_FALSE(fs::exists(engines() / "AndroidPlayer"));
  EXPECT_EQ(foundation_testing::read_file(temp / "outside" / "keep"), "keep");
  EXPECT_FALSE(remove_module_target(folder / "Editor/Data/PlaybackEngines/AndroidPlayer", folder)) << "gone twice";

  // The editor folder reached through a link no longer holds in place.
  make("WebGLSupport/x");
  fs::create_directory_symlink(folder, temp / "swapped");
  const auto moved = remove_module_target(temp / "swapped/Editor/Data/PlaybackEngines/WebGLSupport", temp / "swapped");
  ASSERT_TRUE(moved);
  ASSERT_TRUE(std::holds_alternative<PinError>(moved->error)) << moved->text();
  EXPECT_EQ(std::get<PinError>(moved->error).kind, PinError::Kind::Moved);
  EXPECT_TRUE(fs::exists(engines() / "WebGLSupport" / "x"));
}

}  // namespace
}  // namespace quarn_install_state
