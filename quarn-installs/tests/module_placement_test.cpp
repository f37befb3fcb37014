#include "quarn_installs/module_placement.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "test_support.hpp"

namespace quarn_installs::install_exec {
namespace {

using Kind = InstallFailure::Kind;

struct HookCalls {
  std::mutex mutex;
  std::vector<std::string> calls;
  bool fail = false;
  // Something else takes this path while the module is recorded: a folder
  // with a file in it.
  std::optional<std::filesystem::path> taken;
};

HookCalls& hook() {
  static HookCalls calls;
  return calls;
}

TEST(LanguageFileName, TheDownloadFoldersCopyNumberGoes) {
  const std::pair<std::string, std::string> cases[] = {
      {"/d/de (2).po", "de.po"}, {"/d/ja.po", "ja.po"}, {"/d/a (1).tar.xz", "a.tar.xz"}, {"/d/b (3)", "b"}};
  for (const auto& [path, name] : cases) EXPECT_EQ(language_file_name(path), name) << path;
}

class ModulePlacementTest : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    installs_test::set_up(temp.path());
    install_seam::install({.update_modules_file = [](const std::filesystem::path& folder, std::string_view id,
                                                     bool installed) -> std::expected<void, std::string> {
      std::lock_guard lock(hook().mutex);
      hook().calls.push_back(folder.filename().string() + "|" + std::string(id) + "|" + (installed ? "1" : "0"));
      if (hook().taken) {
        std::filesystem::remove(*hook().taken);
        std::filesystem::create_directories(*hook().taken / "inside");
      }
      if (hook().fail) return std::unexpected(std::string("modules.json is read-only"));
      return {};
    }});
    std::filesystem::create_directories(editor());
  }
  std::filesystem::path editor() const { return temp / "editors/6000.0.1f1"; }
  std::filesystem::path zip_of(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [file, content] : files) temp.write_file("staging-" + name + "/" + file, content);
    std::filesystem::create_directories(temp / ("staging-" + name));
    std::filesystem::create_directories(temp / "downloads");
    const auto archive = temp / "downloads" / name;
    auto made = foundation_testing::run_child(
        {.argv = {"sh", "-c", "cd '" + (temp / ("staging-" + name)).string() + "' && zip -qr '" + archive.string() +
                                  "' . " + (files.empty() ? "-x ." : "")}});
    if (files.empty()) {
      // zip refuses to make an empty archive: the smallest one by hand.
      temp.write_file("downloads/" + name, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    } else {
      EXPECT_TRUE(made.exited_with(0)) << made.err;
    }
    return archive;
  }
  ModulePayload payload(InstallerKind kind, std::filesystem::path installer,
                        std::optional<std::filesystem::path> destination) {
    return {kind, {std::move(destination), std::nullopt, std::nullopt}, "android", "Android Build Support",
            std::move(installer), editor()};
  }
};

TEST_F(ModulePlacementTest, AnArchiveLandsInItsDestinationAndIsRecorded) {
  const auto archive = zip_of("android.zip", {{"Variations/il2cpp.so", "so"}});
  const auto destination = editor() / "Editor/Data/PlaybackEngines/AndroidPlayer";
  ASSERT_TRUE(deploy_module(payload(InstallerKind::Zip, archive, destination)));
  EXPECT_EQ(foundation_testing::read_file(destination / "Variations/il2cpp.so"), "so");
  EXPECT_EQ(hook().calls, std::vector<std::string>{"6000.0.1f1|android|1"});
}

TEST_F(ModulePlacementTest, ALanguageFileLandsUnderItsOwnName) {
  const auto po = temp.write_file("downloads/de (2).po", "msgid \"\"");
  const auto destination = editor() / "Editor/Data/Localization";
  ASSERT_TRUE(deploy_module(payload(InstallerKind::Po, po, destination)));
  EXPECT_EQ(foundation_testing::read_file(destination / "de.po"), "msgid \"\"");
  EXPECT_TRUE(std::filesystem::exists(po));
}

TEST_F(ModulePlacementTest, RefusalsAndEmptyResults) {
  const auto archive = zip_of("a.zip", {{"x", "1"}});
  const auto empty_archive = zip_of("empty.zip", {});
  const struct {
    ModulePayload payload;
    Kind kind;
  } cases[] = {
      {payload(InstallerKind::Zip, archive, std::nullopt), Kind::InstallLocationUnavailable},
      {payload(InstallerKind::Dmg, archive, editor() / "m"), Kind::UnsupportedInstaller},
      {payload(InstallerKind::Exe, archive, editor() / "m"), Kind::UnsupportedInstaller},
      {payload(InstallerKind::Zip, empty_archive, editor() / "nothing"), Kind::InstallFailed},
  };
  for (const auto& c : cases) {
    auto placed = place_module_payload(c.payload);
    ASSERT_FALSE(placed) << c.payload.installer_path;
    EXPECT_EQ(placed.error().failure->kind, c.kind) << c.payload.installer_path;
  }
  EXPECT_TRUE(hook().calls.empty());
}

TEST_F(ModulePlacementTest, ARenameMovesTheFolderAndAMissingTargetIsRejected) {
  const auto archive = zip_of("r.zip", {{"Unpacked/file", "1"}});
  auto moved = payload(InstallerKind::Zip, archive, editor() / "Editor/Data");
  moved.placement.rename_from = editor() / "Editor/Data/Unpacked";
  moved.placement.rename_to = editor() / "Editor/Data/Named";
  ASSERT_TRUE(place_module_payload(moved));
  EXPECT_EQ(foundation_testing::read_file(editor() / "Editor/Data/Named/file"), "1");
  EXPECT_FALSE(std::filesystem::exists(editor() / "Editor/Data/Unpacked"));

  // A single file at the final path counts when it holds something.
  const auto single = zip_of("f.zip", {{"payload/full.bin", "1"}, {"payload/empty.bin", ""}});
  for (const auto& [name, accepted] : {std::pair<std::string, bool>{"full.bin", true}, {"empty.bin", false}}) {
    auto file = payload(InstallerKind::Zip, single, editor() / "Files");
    file.placement.rename_from = editor() / "Files/payload" / name;
    file.placement.rename_to = editor() / "Files/out" / name;
    EXPECT_EQ(place_module_payload(file).has_value(), accepted) << name;
  }

  auto missing = moved;
  missing.placement.rename_from = editor() / "Editor/Data/NotThere";
  missing.placement.rename_to = editor() / "Editor/Data/AlsoNotThere";
  auto placed = place_module_payload(missing);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().failure->kind, Kind::InstallFailed);
  EXPECT_TRUE(installs_test::logged("install_module: android produced no files at " +
                                    (editor() / "Editor/Data/AlsoNotThere").string() + " \u2014 rejecting"));
}

TEST_F(ModulePlacementTest, AFailedPlacementRemovesOnlyWhatThisAttemptMade) {
  hook().fail = true;
  // A folder this attempt made goes; the editor folder itself never does.
  const auto archive = zip_of("a.zip", {{"x", "1"}});
  auto made = deploy_module(payload(InstallerKind::Zip, archive, editor() / "Modules/New"));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().describe(), "modules.json is read-only");
  EXPECT_FALSE(std::filesystem::exists(editor() / "Modules/New"));
  EXPECT_FALSE(deploy_module(payload(InstallerKind::Zip, archive, editor())));
  EXPECT_TRUE(std::filesystem::exists(editor() / "x"));
  // A folder that was there before stays with what it held.
  temp.write_file("editors/6000.0.1f1/Old/keep", "k");
  EXPECT_FALSE(deploy_module(payload(InstallerKind::Zip, archive, editor() / "Old")));
  EXPECT_TRUE(std::filesystem::exists(editor() / "Old/keep"));

  // A language file this attempt made goes; one that was there stays.
  const auto po = temp.write_file("downloads/fr (1).po", "new");
  EXPECT_FALSE(deploy_module(payload(InstallerKind::Po, po, editor() / "Lang")));
  EXPECT_FALSE(std::filesystem::exists(editor() / "Lang/fr.po"));
  temp.write_file("editors/6000.0.1f1/Lang/fr.po", "old");
  EXPECT_FALSE(deploy_module(payload(InstallerKind::Po, po, editor() / "Lang")));
  EXPECT_TRUE(std::filesystem::exists(editor() / "Lang/fr.po"));
}

TEST_F(ModulePlacementTest, AFailedPlacementRemovesTheRenameTargetItMade) {
  hook().fail = true;
  // Unpacked into the editor folder itself, which stays; the folder the
  // rename made goes with what it holds.
  const auto archive = zip_of("r.zip", {{"Unpacked/file", "1"}});
  auto renamed = payload(InstallerKind::Zip, archive, editor());
  renamed.placement.rename_from = editor() / "Unpacked";
  renamed.placement.rename_to = editor() / "Named";
  ASSERT_FALSE(deploy_module(renamed));
  EXPECT_FALSE(std::filesystem::exists(editor() / "Named"));
  EXPECT_TRUE(std::filesystem::exists(editor()));

  // A target that was there before is not this attempt's to remove.
  temp.write_file("editors/6000.0.1f1/Named/old", "o");
  ASSERT_FALSE(deploy_module(renamed));
  EXPECT_TRUE(std::filesystem::exists(editor() / "Named"));
}

TEST_F(ModulePlacementTest, AFailedRenameNamesTheModuleAndTheSystemError) {
  const auto archive = zip_of("r.zip", {{"Unpacked/file", "1"}});
  auto renamed = payload(InstallerKind::Zip, archive, editor());
  renamed.placement.rename_from = editor() / "Unpacked";
  // Outside the editor folder: the rename refuses it.
  renamed.placement.rename_to = temp / "elsewhere";
  auto placed = deploy_module(renamed);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().describe(),
            "Module Android Build Support after installation step failed: Operation not permitted (os error 1)");
  EXPECT_FALSE(std::filesystem::exists(temp / "elsewhere"));
  EXPECT_TRUE(hook().calls.empty());
}

TEST_F(ModulePlacementTest, ALanguageFileThatCannotBeRemovedIsAWarningNamingTheErrorKind) {
  hook().fail = true;
  hook().taken = editor() / "Lang/de.po";
  const auto po = temp.write_file("downloads/de.po", "neu");
  auto made = deploy_module(payload(InstallerKind::Po, po, editor() / "Lang"));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().describe(), "modules.json is read-only");
  EXPECT_TRUE(installs_test::logged("installs warn: could not remove a failed install's language file: IsADirectory"));
}

// Removal failures are only real for an unprivileged user: the removal runs
// in a child of this program under setpriv.
TEST(FailedInstallFolder, AFolderThatCannotGoIsAWarningNamingTheErrorKind) {
  if (const char* dir = std::getenv("QUARN_FAILED_FOLDER_CHILD_DIR")) {
    installs_test::set_up(dir);
    remove_failed_install_folder(std::filesystem::path(dir) / "failed");
    remove_failed_install_folder(std::filesystem::path(dir) / "never-there");
    for (const auto& line : installs_test::log_lines()) std::printf("%s\n", line.c_str());
    return;
  }
  foundation_testing::TempDir temp;
  installs_test::set_up(temp.path());
  // A link is removed itself; what it points to stays.
  temp.write_file("kept/file", "k");
  std::filesystem::create_directory_symlink(temp / "kept", temp / "linked");
  remove_failed_install_folder(temp / "linked");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp / "linked")));
  EXPECT_TRUE(std::filesystem::exists(temp / "kept/file"));

  temp.write_file("failed/locked/file", "x");
  ::chmod(temp.path().c_str(), 0777);
  ::chmod((temp / "failed").c_str(), 0777);
  auto result = foundation_testing::run_child(
      {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", foundation_testing::self_executable(),
                "--gtest_filter=FailedInstallFolder.AFolderThatCannotGoIsAWarningNamingTheErrorKind"},
       .environment = std::vector<std::string>{"QUARN_FAILED_FOLDER_CHILD_DIR=" + temp.path().string()}});
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(result.out.find("installs warn: could not remove a failed install's folder: PermissionDenied\n"),
            std::string::npos)
      << result.out;
  // The folder that was never there is no failure of the clean-up.
  EXPECT_EQ(result.out.find("could not remove"), result.out.rfind("could not remove")) << result.out;
}

}  // namespace
}  // namespace quarn_installs::install_exec
