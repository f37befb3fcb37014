#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_installs/seam.hpp"
#include "quarn_zeph/ui/downloads.hpp"
#include "quarn_zeph/ui/downloads_saved_install.hpp"

namespace quarn_zeph::ui::downloads_saved_install {
namespace {

// The installed editors the provider answers for: version 6000.0.1f1, any
// architecture, lives in the folder set here. The provider slot is
// process-wide; every test case runs in a process of its own.
std::filesystem::path& installed_folder() {
  static std::filesystem::path folder;
  return folder;
}
std::vector<std::string>& asked() {
  static std::vector<std::string> questions;
  return questions;
}

class SavedInstallChecks : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    ::setenv("HOME", temp.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
    installed_folder() = temp / "editors" / "6000.0.1f1";
    asked().clear();
    temp.write_file("editors/6000.0.1f1/modules.json",
                    R"([{"id": "android", "selected": true}, {"id": "ios", "selected": false}])");
    quarn_installs::install_seam::install(
        {.installed_editor_folder_for_version = [](std::string_view version,
                                                   std::optional<std::string_view> architecture)
             -> std::optional<std::filesystem::path> {
          asked().push_back(std::string(version) + "/" + std::string(architecture.value_or("(none)")));
          if (version != "6000.0.1f1") return std::nullopt;
          return installed_folder();
        }});
  }

  // Archives in the download folder with their bare MD5 checksums.
  SavedArchive archive(std::string_view name, std::string_view content, std::string_view md5) {
    const auto file = temp.write_file("config/vornaquarn/downloads/" + std::string(name), content);
    return {file, {.integrity = std::string(md5), .architecture = "x86_64"}};
  }
  std::vector<SavedArchive> three_archives() {
    return {archive("one.tar.xz", "archive one", "b6e4bd3328785e1a8bcd27a5df457b8a"),
            archive("two.tar.xz", "archive two", "ded4ee89398572fee82f101a46c2881c"),
            archive("three.tar.xz", "archive three", "d93c359c9390e5f7ffc97e81aa207996")};
  }
};

TEST_F(SavedInstallChecks, IntactArchivesAreAllKeptWithThePresentModules) {
  const SavedInstallRequest request{"6000.0.1f1", "x86_64", three_archives()};
  const auto verified = verify_saved_install(request);
  EXPECT_EQ(verified.archives, request.archives);
  EXPECT_EQ(verified.present_module_ids, std::set<std::string>{"android"});
  const auto checked = check_saved_install(request);
  EXPECT_TRUE(checked.all_verified);
  EXPECT_EQ(checked.present_module_ids, std::set<std::string>{"android"});
  EXPECT_EQ(asked(), (std::vector<std::string>{"6000.0.1f1/x86_64", "6000.0.1f1/x86_64"}));
}

// An install never starts from part of its archives: a corrupt second one
// drops the first as well.
TEST_F(SavedInstallChecks, ACorruptSecondArchiveKeepsNone) {
  auto archives = three_archives();
  temp.write_file("config/vornaquarn/downloads/two.tar.xz", "archive tw0");
  const SavedInstallRequest request{"6000.0.1f1", std::nullopt, archives};
  const auto verified = verify_saved_install(request);
  EXPECT_TRUE(verified.archives.empty());
  EXPECT_EQ(verified.present_module_ids, std::set<std::string>{"android"});
  EXPECT_FALSE(check_saved_install(request).all_verified);
  EXPECT_EQ(asked().front(), "6000.0.1f1/(none)");
}

TEST_F(SavedInstallChecks, AVersionThatIsNotInstalledHasNoPresentModules) {
  const SavedInstallRequest request{"2022.3.5f1", "arm64", three_archives()};
  const auto checked = check_saved_install(request);
  EXPECT_TRUE(checked.all_verified);
  EXPECT_TRUE(checked.present_module_ids.empty());
  const auto verified = verify_saved_install(request);
  EXPECT_EQ(verified.archives.size(), 3u);
  EXPECT_TRUE(verified.present_module_ids.empty());
}

TEST_F(SavedInstallChecks, AnArchiveOutsideTheDownloadFolderOrWithoutARecordValueFails) {
  auto outside = archive("one.tar.xz", "archive one", "b6e4bd3328785e1a8bcd27a5df457b8a");
  outside.file = temp.write_file("elsewhere/one.tar.xz", "archive one");
  EXPECT_FALSE(check_saved_install({"6000.0.1f1", std::nullopt, {outside}}).all_verified);
  auto bare = archive("one.tar.xz", "archive one", "b6e4bd3328785e1a8bcd27a5df457b8a");
  bare.saved.integrity.reset();
  EXPECT_FALSE(check_saved_install({"6000.0.1f1", std::nullopt, {bare}}).all_verified);
}

TEST_F(SavedInstallChecks, TheEditorFolderIsTheProvidersAnswer) {
  EXPECT_EQ(downloads::installed_editor_folder("6000.0.1f1", "arm64"), installed_folder());
  EXPECT_EQ(downloads::installed_editor_folder("1.0.0f1", std::nullopt), std::nullopt);
  EXPECT_EQ(asked(), (std::vector<std::string>{"6000.0.1f1/arm64", "1.0.0f1/(none)"}));
}

}  // namespace
}  // namespace quarn_zeph::ui::downloads_saved_install
