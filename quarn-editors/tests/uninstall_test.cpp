#include "quarn_editors/uninstall.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation_testing/child_process.hpp"
#include "quarn_editors/seam.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_testing/config_home.hpp"

namespace quarn_editors {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;
using quarn_store::Json;

// What the fake providers saw, and how they answer.
struct Fakes {
  std::vector<std::vector<std::string>> elevated;
  std::vector<std::string> desktop;  // "Ensure <exe> <v>", "RemoveVersion <v> <exe>", "RetireLocation <exe> <v>", "Generic"
  bool shell_safe = true;
  std::expected<bool, std::string> elevated_answer = false;
};
Fakes& fakes() {
  static Fakes state;
  return state;
}

void install_fakes() {
  seam::install({
      .run_elevated =
          [](const std::vector<std::string>& command) {
            fakes().elevated.push_back(command);
            return fakes().elevated_answer;
          },
      .is_shell_safe = [](std::string_view) { return fakes().shell_safe; },
      .version_desktop_entry =
          [](const VersionDesktopEntryRequest& request) {
            using R = VersionDesktopEntryRequest;
            if (const auto* ensure = std::get_if<R::Ensure>(&request.kind)) {
              fakes().desktop.push_back("Ensure " + ensure->executable + " " + ensure->version);
            } else if (const auto* remove = std::get_if<R::RemoveVersion>(&request.kind)) {
              fakes().desktop.push_back("RemoveVersion " + remove->version + " " +
                                        remove->removed_executable.value_or("-"));
            } else {
              const auto& retire = std::get<R::RetireLocation>(request.kind);
              fakes().desktop.push_back("RetireLocation " + retire.removed_executable + " " + retire.version);
            }
          },
      .remove_editor_desktop_entry = [] { fakes().desktop.push_back("Generic"); },
  });
}

// A digest of every path, link target and file content under a folder.
std::string tree_digest(const fs::path& root) {
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    std::string line = fs::relative(path, root).string();
    if (fs::is_symlink(fs::symlink_status(path))) {
      line += " -> " + fs::read_symlink(path).string();
    } else if (fs::is_regular_file(fs::symlink_status(path))) {
      line += " = " + read_file(path);
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string digest;
  for (const auto& line : lines) digest += line + "\n";
  return digest;
}

class Uninstall : public quarn_testing::ConfigHomeTest {
 protected:
  void SetUp() override {
    ConfigHomeTest::SetUp();
    ::setenv("HOME", (temp / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
    fs::create_directories(config());
    install_fakes();
  }
  fs::path root() const { return temp / "home" / "Vorna" / "Quarn" / "Editor"; }
  fs::path editor(const fs::path& at, std::string_view name, std::string_view program = "#!/bin/sh\n") {
    const fs::path folder = at / name;
    fs::create_directories(folder / "Editor");
    temp.write_file(fs::relative(folder / "Editor" / "Vorna", temp.path()).string(), program);
    temp.write_file(fs::relative(folder / "modules.json", temp.path()).string(), R"([{"id":"a","selected":true}])");
    return folder;
  }
  std::string exe(const fs::path& folder) const { return (folder / "Editor" / "Vorna").string(); }
};

TEST_F(Uninstall, TheLastInstallOfAVersionIsDeletedAndItsEntriesGo) {
  temp.write_file("outside/keep.txt", "keep");
  const std::string outside_before = tree_digest(temp / "outside");
  const fs::path folder = editor(root(), "6000.0.23f1");
  fs::create_directory_symlink(temp / "outside", folder / "Editor" / "escape");
  const fs::path other = editor(temp / "elsewhere", "2022.3.1f1");
  put("editors-v2", R"({"data":[{"version":"2022.3.1f1","location":[")" + exe(other) + R"("]},)"
                    R"({"version":"x","location":")" + exe(folder) + R"("}]})");

  ASSERT_EQ(uninstall_editor("6000.0.23f1", "x86_64").value(), UninstallOutcome::Uninstalled);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_EQ(tree_digest(temp / "outside"), outside_before);
  EXPECT_EQ(read_file(document("editors-v2")), R"({"data":[{"version":"2022.3.1f1","location":[")" + exe(other) + R"("]}]})");
  EXPECT_EQ(fakes().desktop, (std::vector<std::string>{"RemoveVersion 6000.0.23f1 " + exe(folder)}));
  EXPECT_TRUE(fakes().elevated.empty());
}

TEST_F(Uninstall, AnotherInstallOfTheVersionTakesOverItsDesktopEntry) {
  const fs::path folder = editor(root(), "6000.0.23f1");
  const fs::path arm = editor(temp / "elsewhere", "6000.0.23f1-arm64");
  put("editors-v2", R"({"data":[{"version":"6000.0.23f1-arm64","architecture":"arm64","location":[")" + exe(arm) +
                        R"("]}]})");
  ASSERT_EQ(uninstall_editor("6000.0.23f1", "x86_64").value(), UninstallOutcome::Uninstalled);
  EXPECT_EQ(fakes().desktop, (std::vector<std::string>{"Ensure " + exe(arm) + " 6000.0.23f1",
                                                       "RetireLocation " + exe(folder) + " 6000.0.23f1"}));
}

TEST_F(Uninstall, WhenOnlyDamagedInstallsRemainTheGenericEntryGoesToo) {
  editor(root(), "6000.0.23f1");
  editor(root(), "2022.3.1f1", "");
  ASSERT_EQ(uninstall_editor("6000.0.23f1", "x86_64").value(), UninstallOutcome::Uninstalled);
  EXPECT_EQ(fakes().desktop.front(), "Generic");
  EXPECT_EQ(fakes().desktop.size(), 2u);
}

TEST_F(Uninstall, RefusalsDeleteNothing) {
  // The editor folder in the root is a link to a real editor elsewhere.
  const fs::path real = editor(temp / "real", "6000.0.23f1");
  fs::create_directories(root());
  fs::create_directory_symlink(real, root() / "6000.0.23f1");
  const auto linked = uninstall_editor("6000.0.23f1", "x86_64");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text(),
            "refusing to uninstall: install root \"" + (root() / "6000.0.23f1").string() + "\" is a symbolic link");
  EXPECT_TRUE(fs::exists(exe(real)));

  // Two installs of one version and architecture: no way to tell which.
  const fs::path second = editor(temp / "second", "2022.3.1f1");
  const fs::path third = editor(temp / "third", "2022.3.1f1");
  put("editors-v2", R"({"data":[{"version":"2022.3.1f1","location":")" + exe(second) + R"("},)"
                    R"({"version":"2022.3.1f1","architecture":"arm64","location":")" + exe(third) + R"("}]})");
  const auto several = uninstall_editor("2022.3.1f1", "x86_64");
  // The store entry replaces the folder record of the same key: one x86_64
  // install, so the arm64 one is not a second match.
  ASSERT_TRUE(several) << several.error().text();
  EXPECT_FALSE(fs::exists(second));
  EXPECT_TRUE(fs::exists(exe(third)));

  EXPECT_EQ(uninstall_editor("1.0.0f1", "x86_64").error().text(), "no installed editor 1.0.0f1 to uninstall");
  EXPECT_TRUE(fakes().elevated.empty());
}

TEST_F(Uninstall, TheElevatedScriptDeletesOnlyThroughTheRealParent) {
  // A name the shell must never read as code.
  const std::string name = R"(6000.0.23f1 'a' "b" $HOME `x`)";
  const fs::path folder = editor(temp / "root", name);
  temp.write_file("root/sibling/file.txt", "stays");
  fs::create_directories(temp / "home");
  const std::string sibling_before = tree_digest(temp / "root" / "sibling");
  const std::vector<std::string> command = {"/bin/sh", "-c", std::string(kElevatedRemovalScript), "sh",
                                            (temp / "root").string(), name};
  EXPECT_EQ(kElevatedRemovalScript.size(), 69u);

  // Through a link to the parent, nothing is deleted.
  fs::create_directory_symlink(temp / "root", temp / "root-link");
  std::vector<std::string> through_link = command;
  through_link[4] = (temp / "root-link").string();
  EXPECT_FALSE(foundation_testing::run_child({.argv = through_link}).exited_with(0));
  EXPECT_TRUE(fs::exists(exe(folder)));

  ASSERT_TRUE(foundation_testing::run_child({.argv = command}).exited_with(0));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(tree_digest(temp / "root" / "sibling"), sibling_before);
  EXPECT_TRUE(fs::exists(temp / "home")) << "$HOME was not expanded into the removal";
}

// Helper case: uninstalls QUARN_UNINSTALL_CHILD_VERSION as whoever runs it,
// with fakes that print what they are asked; the elevation is declined.
TEST(UninstallChild, Run) {
  const char* version = std::getenv("QUARN_UNINSTALL_CHILD_VERSION");
  if (version == nullptr) GTEST_SKIP() << "helper case: runs only inside another test";
  install_fakes();
  fakes().elevated_answer = true;
  fakes().shell_safe = std::getenv("QUARN_UNINSTALL_CHILD_UNSAFE") == nullptr;
  const auto outcome = uninstall_editor(version, "x86_64");
  Json printed = Json::object();
  printed["outcome"] = outcome ? (*outcome == UninstallOutcome::Cancelled ? "Cancelled" : "Uninstalled")
                               : outcome.error().text();
  printed["elevated"] = Json::array();
  for (const auto& command : fakes().elevated) {
    Json args = Json::array();
    for (const auto& arg : command) args.push_back(arg);
    printed["elevated"].push_back(args);
  }
  printed["desktop"] = fakes().desktop.size();
  std::printf("%s\n", quarn_store::to_json_text(printed).c_str());
}

// The user cannot delete a root-owned folder: the removal goes to the
// elevated provider with exactly six arguments; declining leaves the list,
// the folder and the desktop entries as they were.
TEST_F(Uninstall, AFolderTheUserCannotDeleteIsHandedToTheElevatedCommand) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the folder the unprivileged user may not delete";
  const std::string self = foundation_testing::self_executable();
  if (!foundation_testing::run_child(
           {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "test", "-x", self}})
           .exited_with(0)) {
    GTEST_SKIP() << "user 65534 cannot run the test program from this folder";
  }
  const std::string name = R"(6000.0.23f1 "q" $x)";
  const fs::path folder = editor(root(), name);
  for (fs::path at = folder; at != temp.path().parent_path(); at = at.parent_path()) ::chmod(at.c_str(), 0755);
  for (const auto& entry : fs::recursive_directory_iterator(temp.path())) ::chmod(entry.path().c_str(), 0755);
  const auto run_as_nobody = [&](bool unsafe) {
    std::vector<std::string> environment = {"QUARN_UNINSTALL_CHILD_VERSION=" + name,
                                            "HOME=" + (temp / "home").string(),
                                            "XDG_CONFIG_HOME=" + temp.path().string(), "VELTRANE_ENV_SLOT="};
    if (unsafe) environment.push_back("QUARN_UNINSTALL_CHILD_UNSAFE=1");
    const auto result = foundation_testing::run_child(
        {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self,
                  "--gtest_filter=UninstallChild.Run"},
         .environment = environment});
    EXPECT_TRUE(result.exited_with(0)) << result.out << result.err;
    const std::size_t start = result.out.find("{\"outcome\"");
    EXPECT_NE(start, std::string::npos) << result.out;
    if (start == std::string::npos) return Json(nullptr);
    return *quarn_store::parse_json(result.out.substr(start, result.out.find('\n', start) - start));
  };

  // The application's shell-safety test refuses such a name: nothing runs.
  const Json refused = run_as_nobody(true);
  EXPECT_EQ(refused["outcome"], "refusing to elevate the removal of \"" + folder.string() +
                                    "\": it contains characters unsafe for an elevated command");
  EXPECT_EQ(refused["elevated"].size(), 0u);

  const Json printed = run_as_nobody(false);
  EXPECT_EQ(printed["outcome"], "Cancelled");
  ASSERT_EQ(printed["elevated"].size(), 1u);
  const Json expected = Json::array({"/bin/sh", "-c", std::string(kElevatedRemovalScript), "sh", root().string(), name});
  EXPECT_EQ(quarn_store::to_json_text(printed["elevated"][0]), quarn_store::to_json_text(expected));
  EXPECT_EQ(printed["desktop"], 0);
  EXPECT_TRUE(fs::exists(exe(folder)));
  EXPECT_FALSE(fs::exists(document("editors-v2")));
}

}  // namespace
}  // namespace quarn_editors
