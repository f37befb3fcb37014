#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <string>
#include <vector>

#include "quarn_editors/editor_list.hpp"
#include "quarn_editors/modules_file.hpp"
#include "quarn_installs/editor_install.hpp"
#include "quarn_installs/module_install.hpp"
#include "quarn_installs/registration.hpp"
#include "quarn_store/json.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "test_support.hpp"

// The install side and the editor list meet in the editor folder: what one
// writes there the other must read back. This runs the whole road with the
// editor list's own providers in a fresh process, since provider slots and the
// home folder are process-wide and a slot keeps the first provider it gets.
namespace quarn_installs::install_exec {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHomeVariable = "QUARN_INSTALLED_LIST_CHILD_HOME";

// A real archive of `files` (relative path, content), made with the system's tar.
fs::path make_tar_xz(const fs::path& home, const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& files) {
  const fs::path staging = home / ("staging-" + name);
  for (const auto& [relative, content] : files) {
    fs::create_directories((staging / relative).parent_path());
    std::ofstream(staging / relative, std::ios::binary) << content;
  }
  const fs::path archive = home / "downloads" / name;
  fs::create_directories(archive.parent_path());
  const auto made = foundation_testing::run_child({.argv = {"tar", "-cJf", archive.string(), "-C", staging.string(), "."}});
  EXPECT_TRUE(made.exited_with(0)) << made.err;
  return archive;
}

std::expected<void, std::string> set_selected_in_module_list(const fs::path& folder, std::string_view module_id,
                                                             bool installed) {
  auto set = quarn_editors::set_module_selected(folder, module_id, installed);
  if (!set) return std::unexpected(set.error().text());
  return {};
}

TEST(InstalledEditorListChild, Run) {
  const char* home_text = std::getenv(kHomeVariable);
  if (home_text == nullptr) GTEST_SKIP() << "helper case: runs only inside another test";
  const fs::path home = home_text;
  installs_test::set_up(home);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  install_seam::install({
      .default_install_root = quarn_editors::default_install_root,
      .update_modules_file = set_selected_in_module_list,
      // No located entries exist in this home: nothing to bring in step.
      .sync_located_modules = [](const fs::path&) -> std::expected<void, std::string> { return {}; },
      .publish_module_installed = [](std::string_view, std::string_view) {},
  });

  const auto editor_archive = make_tar_xz(home, "vorna-6000.0.1f1.tar.xz",
                                          {{"Editor/Vorna", "#!/bin/sh\necho editor\n"},
                                           {"Editor/Data/Resources/LargeVornaAppIcon.png",
                                            std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x30\0\0\0\x30", 24)}});
  auto editor = install_editor({"6000.0.1f1", "x86_64", editor_archive, {"android"}}, InstallPhaseReporter());
  ASSERT_TRUE(editor) << editor.error().describe();
  ASSERT_EQ(editor->folder, home / "Vorna/Quarn/Editor/6000.0.1f1");

  quarn_releases_core::model::Module android;
  android.id = "android";
  android.name = "Android Build Support";
  android.destination = "{VORNA_PATH}/Editor/Data/PlaybackEngines/AndroidPlayer";
  quarn_releases_core::model::Module docs;
  docs.id = "documentation";
  docs.name = "Documentation";
  docs.destination = "{VORNA_PATH}/Editor/Data/Documentation";
  ASSERT_TRUE(write_registration_files(
      {editor->folder, "6000.0.1f1", "x86_64", {android, docs}, std::nullopt, std::nullopt, std::nullopt}));

  // Registered but not yet installed, the module reads as not installed.
  auto listed = quarn_editors::installed_editors();
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 1u);
  ASSERT_EQ(listed->front().modules.size(), 2u);
  EXPECT_FALSE(listed->front().modules[0].installed);

  // Platform archives hold their files by their path inside the editor folder.
  const auto module_archive =
      make_tar_xz(home, "android.tar.xz", {{"Editor/Data/PlaybackEngines/AndroidPlayer/Variations/libunity.so", "so"}});
  auto installed = install_module({"6000.0.1f1", "android", "Android Build Support", module_archive, editor->folder,
                                   "x86_64", android.destination, std::nullopt, std::nullopt},
                                  InstallPhaseReporter());
  ASSERT_TRUE(installed) << installed.error().describe();
  EXPECT_TRUE(fs::exists(editor->folder / "Editor/Data/PlaybackEngines/AndroidPlayer/Variations/libunity.so"));

  listed = quarn_editors::installed_editors();
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 1u);
  const quarn_editors::InstalledEditor& shown = listed->front();
  EXPECT_EQ(shown.version, "6000.0.1f1");
  EXPECT_EQ(shown.location, editor->executable.string());
  EXPECT_EQ(shown.architecture, "x86_64");
  EXPECT_FALSE(shown.manual);
  ASSERT_EQ(shown.modules.size(), 2u);
  EXPECT_EQ(shown.modules[0].id, "android");
  EXPECT_EQ(shown.modules[0].name, "Android Build Support");
  EXPECT_TRUE(shown.modules[0].installed);
  EXPECT_EQ(shown.modules[0].destination, android.destination);
  EXPECT_EQ(shown.modules[1].id, "documentation");
  EXPECT_FALSE(shown.modules[1].installed);
}

TEST(InstalledEditorList, AnInstalledEditorIsListedWithTheModuleAddedToIt) {
  foundation_testing::TempDir home;
  const char* path = std::getenv("PATH");
  const auto result = foundation_testing::run_child(
      {.argv = {foundation_testing::self_executable(), "--gtest_filter=InstalledEditorListChild.Run"},
       .environment = std::vector<std::string>{"PATH=" + std::string(path ? path : "/usr/bin:/bin"),
                                               std::string(kHomeVariable) + "=" + home.path().string()},
       .deadline = std::chrono::seconds(90)});
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(result.out.find("[       OK ] InstalledEditorListChild.Run"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace quarn_installs::install_exec
