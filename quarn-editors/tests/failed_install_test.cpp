#include "quarn_editors/failed_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/log.hpp"
#include "foundation_testing/child_process.hpp"
#include "quarn_editors/seam.hpp"
#include "quarn_testing/config_home.hpp"

namespace quarn_editors {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;

std::vector<std::string>& desktop_requests() {
  static std::vector<std::string> requests;
  return requests;
}

void install_fakes() {
  seam::install({
      .version_desktop_entry =
          [](const VersionDesktopEntryRequest& request) {
            desktop_requests().push_back(std::holds_alternative<VersionDesktopEntryRequest::RemoveVersion>(request.kind)
                                             ? "RemoveVersion"
                                             : "other");
          },
      .remove_editor_desktop_entry = [] { desktop_requests().push_back("Generic"); },
  });
}

class FailedInstall : public quarn_testing::ConfigHomeTest {
 protected:
  void SetUp() override {
    ConfigHomeTest::SetUp();
    ::setenv("HOME", (temp / "home").c_str(), 1);
    fs::create_directories(config());
    install_fakes();
  }
  fs::path root() const { return temp / "home" / "Vorna" / "Quarn" / "Editor"; }
  fs::path editor(const fs::path& at, std::string_view name) {
    temp.write_file(fs::relative(at / name / "Editor" / "Vorna", temp.path()).string(), "#!/bin/sh\n");
    return at / name;
  }
};

TEST_F(FailedInstall, TheUnregisteredLeftoverIsRemoved) {
  const fs::path folder = editor(root(), "6000.0.23f1");
  const fs::path other = editor(root(), "2022.3.1f1");
  ASSERT_EQ(remove_failed_install("6000.0.23f1", "x86_64", folder).value(), FailedInstallOutcome::Removed);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(other / "Editor" / "Vorna"));
  EXPECT_EQ(desktop_requests(), std::vector<std::string>{"RemoveVersion"});
}

TEST_F(FailedInstall, AFolderUnderTheSecondRootReachedThroughALinkedRoot) {
  const fs::path real_root = temp / "disk" / "eds";
  const fs::path folder = editor(real_root, "6000.0.23f1");
  fs::create_directory_symlink(temp / "disk", temp / "linked");
  put("secondaryInstallPath", "\"" + (temp / "linked" / "eds").string() + "\"");
  ASSERT_EQ(remove_failed_install("6000.0.23f1", "x86_64", temp / "linked" / "eds" / "6000.0.23f1").value(),
            FailedInstallOutcome::Removed);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(FailedInstall, EveryRecheckLeavesTheFolderInPlace) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> change;  // between the checks
    std::string text;
  };
  const Case cases[] = {
      {"modules.json appears", [this](const fs::path& folder) {
         temp.write_file(fs::relative(folder / "modules.json", temp.path()).string(), "[]");
       }, "the failed install's folder is registered now"},
      {"the folder becomes a link to another editor of the root", [this](const fs::path& folder) {
         editor(root(), "6000.0.24f1");
         fs::rename(folder, temp / "moved-away");
         fs::create_directory_symlink(root() / "6000.0.24f1", folder);
       }, "the failed install's folder no longer resolves to the folder that was checked"},
      {"the root is no longer one", [this](const fs::path&) {
         put("secondaryInstallPath", "\"/somewhere/else\"");
       }, "the failed install's folder is no longer inside an install root"},
      {"the folder vanished", [this](const fs::path& folder) { fs::rename(folder, temp / "moved-away"); },
       "6000.0.23f1's failed install folder is gone: No such file or directory"},
  };
  for (const Case& c : cases) {
    fs::remove_all(temp / "second");
    fs::remove_all(temp / "moved-away");
    fs::remove_all(root());
    const fs::path folder = editor(temp / "second", "6000.0.23f1");
    put("secondaryInstallPath", "\"" + (temp / "second").string() + "\"");
    const auto result = remove_failed_install("6000.0.23f1", "x86_64", folder, [&] { c.change(folder); });
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().text(), c.text) << c.name;
    EXPECT_TRUE(fs::exists(temp / "second" / "6000.0.23f1" / "Editor" / "Vorna") ||
                fs::exists(temp / "moved-away" / "Editor" / "Vorna"))
        << c.name;
    EXPECT_TRUE(!fs::exists(root() / "6000.0.24f1") || fs::exists(root() / "6000.0.24f1" / "Editor" / "Vorna"));
  }
}

TEST_F(FailedInstall, ARegisteredOrUnlistedFolderFailsTheIdentityCheck) {
  const fs::path folder = editor(root(), "6000.0.23f1");
  temp.write_file(fs::relative(folder / "modules.json", temp.path()).string(), "[]");
  const std::string text = "6000.0.23f1's failed install is not the one unregistered folder the scan lists";
  EXPECT_EQ(remove_failed_install("6000.0.23f1", "x86_64", folder).error().text(), text);
  EXPECT_EQ(remove_failed_install("6000.0.23f1", "arm64", folder).error().text(), text);
  EXPECT_TRUE(fs::exists(folder / "modules.json"));
  // A folder equal to a root itself is never deleted.
  EXPECT_FALSE(remove_failed_install("6000.0.23f1", "x86_64", root()));
  EXPECT_TRUE(fs::exists(root()));
}

// Helper case: removes the failed install QUARN_FAILED_CHILD_FOLDER as
// whoever runs it and prints the outcome and the component's log lines.
TEST(FailedInstallChild, Run) {
  const char* folder = std::getenv("QUARN_FAILED_CHILD_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "helper case: runs only inside another test";
  install_fakes();
  foundation::log::set_sink([](const foundation::log::Record& record) {
    std::printf("log: %.*s\n", static_cast<int>(record.message.size()), record.message.data());
  });
  const auto outcome = remove_failed_install("6000.0.23f1", "x86_64", folder);
  std::printf("outcome: %s\n", outcome ? (*outcome == FailedInstallOutcome::Removed ? "Removed" : "LeftInPlace")
                                       : outcome.error().text().c_str());
}

TEST_F(FailedInstall, AFailedDeletionIsLoggedAndLeftInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the folder the unprivileged user may not delete";
  const std::string self = foundation_testing::self_executable();
  if (!foundation_testing::run_child(
           {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "test", "-x", self}})
           .exited_with(0)) {
    GTEST_SKIP() << "user 65534 cannot run the test program from this folder";
  }
  const fs::path folder = editor(root(), "6000.0.23f1");
  ::chmod(temp.path().c_str(), 0755);
  for (const auto& entry : fs::recursive_directory_iterator(temp.path())) ::chmod(entry.path().c_str(), 0755);
  const auto result = foundation_testing::run_child(
      {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self,
                "--gtest_filter=FailedInstallChild.Run"},
       .environment = std::vector<std::string>{"QUARN_FAILED_CHILD_FOLDER=" + folder.string(),
                                               "HOME=" + (temp / "home").string(),
                                               "XDG_CONFIG_HOME=" + temp.path().string(), "VELTRANE_ENV_SLOT="}});
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(result.out.find("log: failed install of 6000.0.23f1 left in place: permission denied\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("outcome: LeftInPlace\n"), std::string::npos) << result.out;
  EXPECT_TRUE(fs::exists(folder / "Editor" / "Vorna"));
}

TEST_F(FailedInstall, DroppingAnEditorFromTheList) {
  const fs::path folder = editor(root(), "6000.0.23f1");
  const std::string program = (folder / "Editor" / "Vorna").string();
  put("editors-v2", R"({"data":[{"version":"6000.0.23f1","location":")" + program + R"("}]})");
  ASSERT_TRUE(forget_editor(program));
  ASSERT_TRUE(forget_editor(program));
  EXPECT_EQ(read_file(document("editors-v2")), R"({"data":[]})");
  EXPECT_EQ(read_file(document("excludedEditorFolders")), R"({"data":[")" + folder.string() + R"("]})");
  EXPECT_TRUE(installed_editors().value().empty()) << "the scan no longer lists the folder";

  // Located outside every root: forgotten, not excluded.
  const fs::path outside = editor(temp / "elsewhere", "2022.3.1f1");
  ASSERT_TRUE(forget_editor((outside / "Editor" / "Vorna").string()));
  EXPECT_EQ(read_file(document("excludedEditorFolders")), R"({"data":[")" + folder.string() + R"("]})");
}

}  // namespace
}  // namespace quarn_editors
