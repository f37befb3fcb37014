#include "quarn_installs/module_install.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "quarn_install_state/database.hpp"
#include "quarn_installs/registration.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "test_support.hpp"

namespace quarn_installs::install_exec {
namespace {

using Kind = InstallFailure::Kind;

TEST(ModulePaths, TemplatesResolveInsideTheEditorFolderOnly) {
  const std::filesystem::path editor = "/opt/editors/6000.0.1f1";
  const struct {
    std::string text;
    bool absolute;
    std::optional<std::string> resolved;
  } cases[] = {
      {"{VORNA_PATH}/Data/PlaybackEngines/AndroidPlayer", false, "/opt/editors/6000.0.1f1/Data/PlaybackEngines/AndroidPlayer"},
      {"{VORNA_PATH}\\Data\\Docs", false, "/opt/editors/6000.0.1f1/Data/Docs"},
      {"{VORNA_PATH}", false, "/opt/editors/6000.0.1f1"},
      {"{VORNA_PATH}/./x", false, "/opt/editors/6000.0.1f1/./x"},
      {"{VORNA_PATH}Data", false, std::nullopt},
      {"{VORNA_PATH}/../x", false, std::nullopt},
      {"{VORNA_PATH}/a/ . /b", false, std::nullopt},
      {"/Applications/Tool", false, std::nullopt},
      {"/Applications/Tool", true, "/Applications/Tool"},
      {"x/{VORNA_PATH}", true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_module_path(c.text, editor, c.absolute);
    EXPECT_EQ(resolved ? std::optional<std::string>(resolved->string()) : std::nullopt, c.resolved) << c.text;
  }
}

TEST(ModulePaths, KindsAndPlaceableModules) {
  EXPECT_EQ(installer_kind_of("/d/Lang.PO"), InstallerKind::Po);
  EXPECT_EQ(installer_kind_of("/d/android.tar.xz"), InstallerKind::TarXz);
  EXPECT_EQ(installer_kind_of("/d/tool.dmg"), InstallerKind::Dmg);
  EXPECT_EQ(installer_kind_of("/d/notes.txt"), std::nullopt);
  EXPECT_TRUE(module_is_placeable("https://cdn/x/AndroidPlayer.tar.xz?sig=1#x", "{VORNA_PATH}/Data", std::nullopt,
                                  std::nullopt));
  EXPECT_FALSE(module_is_placeable("https://cdn/x/notes.txt", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_FALSE(module_is_placeable("https://cdn/x/a.zip", "/Applications/Tool", std::nullopt, std::nullopt));
  EXPECT_TRUE(module_is_placeable("https://cdn/x/a.dmg", "/Applications/Tool", std::nullopt, std::nullopt));
  EXPECT_TRUE(module_is_placeable("https://cdn/x/a.zip", "   ", std::nullopt, std::nullopt));
  EXPECT_FALSE(module_is_placeable("https://cdn/x/a.zip", "{VORNA_PATH}/x", "{VORNA_PATH}/../y", std::nullopt));
}

struct Notices {
  std::mutex mutex;
  std::vector<std::string> lines;
  bool sync_fails = false;
};

Notices& notices() {
  static Notices all;
  return all;
}

std::filesystem::path& root() {
  static std::filesystem::path path;
  return path;
}

// Marks the module selected in modules.json, as the editor list's update does.
std::expected<void, std::string> mark_selected(const std::filesystem::path& folder, std::string_view id, bool installed) {
  auto list = quarn_store::parse_json(foundation_testing::read_file(folder / "modules.json"));
  if (!list) return std::unexpected(std::string("unreadable modules.json"));
  for (auto& entry : *list) {
    if (entry["id"] == std::string(id)) entry["selected"] = installed;
  }
  std::ofstream(folder / "modules.json") << quarn_store::to_json_text(*list);
  return {};
}

class ModuleInstall : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    installs_test::set_up(temp.path());
    ::setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
    root() = temp / "editors";
    install_seam::install({
        .default_install_root = [] { return root(); },
        .update_modules_file = mark_selected,
        .sync_located_modules = [](const std::filesystem::path& folder) -> std::expected<void, std::string> {
          std::lock_guard lock(notices().mutex);
          notices().lines.push_back("sync " + folder.filename().string());
          if (notices().sync_fails) return std::unexpected(std::string("editors-v2 is locked: busy"));
          return {};
        },
        .publish_module_installed =
            [](std::string_view id, std::string_view version) {
              std::lock_guard lock(notices().mutex);
              notices().lines.push_back("published " + std::string(id) + " " + std::string(version));
            },
    });
  }
  std::filesystem::path archive(const std::string& name, const std::string& file, bool tar) {
    temp.write_file("staging-" + name + "/" + file, "content of " + file);
    const auto path = temp / "downloads" / name;
    std::filesystem::create_directories(path.parent_path());
    const auto staging = (temp / ("staging-" + name)).string();
    auto made = foundation_testing::run_child(
        {.argv = tar ? std::vector<std::string>{"tar", "-cJf", path.string(), "-C", staging, "."}
                     : std::vector<std::string>{"sh", "-c", "cd '" + staging + "' && zip -qr '" + path.string() + "' ."}});
    EXPECT_TRUE(made.exited_with(0)) << made.err;
    return path;
  }
};

// The whole road: an editor from its archive, its registration files, then a
// module added to it.
TEST_F(ModuleInstall, AnEditorIsInstalledAndThenAModuleIsAddedToIt) {
  const auto editor_archive = archive("vorna.tar.xz", "Editor/Vorna", true);
  auto editor = install_editor({"6000.0.1f1", "x86_64", editor_archive, {}}, InstallPhaseReporter());
  ASSERT_TRUE(editor) << editor.error().describe();
  quarn_releases_core::model::Module android;
  android.id = "android";
  android.name = "Android Build Support";
  android.category = "PLATFORM";
  android.destination = "{VORNA_PATH}/Editor/Data/PlaybackEngines/AndroidPlayer";
  ASSERT_TRUE(write_registration_files({editor->folder, "6000.0.1f1", "x86_64", {android}, std::nullopt, std::nullopt,
                                        std::nullopt}));

  std::vector<int> phases;
  auto installed = install_module({"6000.0.1f1", "android", "Android Build Support",
                                   archive("android.zip", "Variations/libunity.so", false), editor->folder, "X86_64",
                                   android.destination, std::nullopt, std::nullopt},
                                  InstallPhaseReporter([&](std::uint8_t phase) { phases.push_back(phase); }));
  ASSERT_TRUE(installed) << installed.error().describe();
  EXPECT_EQ(phases, (std::vector<int>{0, 1}));
  EXPECT_EQ(foundation_testing::read_file(editor->folder / "Editor/Data/PlaybackEngines/AndroidPlayer/Variations/libunity.so"),
            "content of Variations/libunity.so");
  auto modules = quarn_store::parse_json(foundation_testing::read_file(editor->folder / "modules.json"));
  ASSERT_TRUE(modules);
  EXPECT_EQ((*modules)[0]["selected"], true);
  EXPECT_EQ(notices().lines, (std::vector<std::string>{"sync 6000.0.1f1", "published android 6000.0.1f1"}));
  EXPECT_TRUE(installs_test::logged("install_module: deploying android (Zip) to Some(\"" + editor->folder.string() +
                                    "/Editor/Data/PlaybackEngines/AndroidPlayer\")"));
}

TEST_F(ModuleInstall, AFailedRefreshOfTheLocatedEditorStillPublishes) {
  notices().sync_fails = true;
  std::filesystem::create_directories(temp / "editors/1.0.0f1");
  std::ofstream(temp / "editors/1.0.0f1/modules.json") << R"([{"id":"de","selected":false}])";
  const auto po = temp.write_file("downloads/de (1).po", "msgid");
  auto installed = install_module({"1.0.0f1", "de", "German", po, temp / "editors/1.0.0f1", std::nullopt,
                                   "{VORNA_PATH}/Editor/Data/Localization", std::nullopt, std::nullopt},
                                  InstallPhaseReporter());
  ASSERT_TRUE(installed) << installed.error().describe();
  EXPECT_TRUE(std::filesystem::exists(temp / "editors/1.0.0f1/Editor/Data/Localization/de.po"));
  EXPECT_EQ(notices().lines, (std::vector<std::string>{"sync 1.0.0f1", "published de 1.0.0f1"}));
  EXPECT_TRUE(installs_test::logged("install_module: located editor refresh failed: editors-v2 is locked: busy"));
}

TEST_F(ModuleInstall, FailuresBeforeTheSlotAndAConflict) {
  const auto folder = temp / "editors/1.0.0f1";
  const auto zip = archive("m.zip", "x", false);
  const struct {
    ModuleInstallRequest request;
    Kind kind;
  } cases[] = {
      {{"1.0.0f1", "m", "M", temp / "downloads/gone.zip", folder, std::nullopt, "{VORNA_PATH}/m", {}, {}},
       Kind::InstallerMissing},
      {{"1.0.0f1", "m", "M", temp.write_file("downloads/notes.txt", "x"), folder, std::nullopt, "{VORNA_PATH}/m", {}, {}},
       Kind::UnsupportedInstaller},
      {{"1.0.0f1", "m", "M", zip, folder, std::nullopt, "{VORNA_PATH}/../m", {}, {}}, Kind::InstallLocationUnavailable},
  };
  for (const auto& c : cases) {
    std::vector<int> phases;
    auto installed = install_module(c.request, InstallPhaseReporter([&](std::uint8_t p) { phases.push_back(p); }));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().failure->kind, c.kind);
    EXPECT_EQ(phases, std::vector<int>{0});
  }
  ASSERT_TRUE(open_install_state());
  ASSERT_TRUE(foundation_testing::run_child(
                  {.argv = {"sqlite3", "-batch",
                            (installs_test::config_dir(temp.path()) / "install-state/install-state.db").string(),
                            "INSERT INTO installs VALUES (1, '7.0.0f1', '7.0.0f1', '[]', 'installing', " +
                                std::to_string(::getppid()) + ", 1, 1, 'cli')"}})
                  .exited_with(0));
  auto conflict = install_module({"1.0.0f1", "m", "M", zip, folder, std::nullopt, "{VORNA_PATH}/m", {}, {}},
                                 InstallPhaseReporter());
  ASSERT_FALSE(conflict);
  EXPECT_EQ(*conflict.error().failure, InstallFailure::lock_conflict("7.0.0f1", ::getppid()));
  EXPECT_FALSE(std::filesystem::exists(folder / "m"));
  EXPECT_TRUE(notices().lines.empty());
}

}  // namespace
}  // namespace quarn_installs::install_exec
