// Deleting installed files on trees built to mislead: links that point out
// of the editor, folders swapped for links between the checks and the
// deletion, trees deeper than any recursion could take, and folders the
// deleting user may not change.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_install_state/editor_folder_check.hpp"
#include "quarn_install_state/module_target.hpp"
#include "quarn_install_state/remove_tree.hpp"

namespace quarn_install_state {
namespace {

namespace fs = std::filesystem;

// Every entry below `root` with its kind, link target or content, in a fixed
// order: two fingerprints differ when anything in the tree changed.
std::string fingerprint(const fs::path& root) {
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    std::string line = path.lexically_relative(root).string();
    if (it->is_symlink()) {
      line += " -> " + fs::read_symlink(path).string();
    } else if (it->is_directory()) {
      line += "/";
    } else {
      line += " = " + foundation_testing::read_file(path);
    }
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return all;
}

class RemovalSafety : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    base = fs::canonical(temp.path());
    editor = base / "6000.0.23f1";
    engines = editor / "Editor" / "Data" / "PlaybackEngines";
    temp.write_file("6000.0.23f1/Editor/Vorna", "program");
    temp.write_file("6000.0.23f1/Editor/Data/PlaybackEngines/AndroidPlayer/lib/a.so", "a");
    temp.write_file("6000.0.23f1/Editor/Data/PlaybackEngines/AndroidPlayer/Variations/x.txt", "x");
    temp.write_file("outside/AndroidPlayer/lib/keep.so", "keep");
    temp.write_file("outside/secret.txt", "secret");
    temp.write_file("outside/deeper/more.txt", "more");
    outside = base / "outside";
    outside_before = fingerprint(outside);
  }
  fs::path target() const { return engines / "AndroidPlayer"; }

  fs::path base, editor, engines, outside;
  std::string outside_before;
};

TEST_F(RemovalSafety, LinksPointingOutAreRemovedThemselvesNeverFollowed) {
  fs::create_directory_symlink(outside, target() / "lib" / "to-outside");
  fs::create_symlink(outside / "secret.txt", target() / "Variations" / "secret-link");
  fs::create_directory_symlink("../../../../../outside", target() / "relative-out");
  ASSERT_FALSE(check_module_targets({target()}, editor, "android", {}));
  const auto failed = remove_module_target(target(), editor);
  EXPECT_FALSE(failed) << failed->text();
  EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
  EXPECT_EQ(fingerprint(outside), outside_before);
}

TEST_F(RemovalSafety, AParentSwappedForALinkAfterTheChecksStopsTheRemoval) {
  ASSERT_FALSE(check_module_targets({target()}, editor, "android", {}));
  const auto failed = remove_module_target(target(), editor, [&] {
    fs::rename(engines, editor / "Editor" / "Data" / "Engines.old");
    fs::create_directory_symlink(outside, engines);
  });
  ASSERT_TRUE(failed);
  ASSERT_TRUE(std::holds_alternative<PinError>(failed->error)) << failed->text();
  EXPECT_EQ(std::get<PinError>(failed->error).kind, PinError::Kind::Moved);
  EXPECT_EQ(failed->text(), "refusing to remove under " + engines.string() + ": it moved after it was checked");
  EXPECT_EQ(fingerprint(outside), outside_before);
  EXPECT_TRUE(fs::exists(editor / "Editor" / "Data" / "Engines.old" / "AndroidPlayer" / "lib" / "a.so"));
}

TEST_F(RemovalSafety, AnEditorFolderSwappedAfterItWasHeldIsStillTheOneEmptied) {
  // The editor folder is held open before the checks: a link put in its
  // place later changes nothing about where the deletion happens.
  const auto failed = remove_module_target(target(), editor, [&] {
    fs::rename(editor, base / "moved-editor");
    fs::create_directory_symlink(outside, editor);
  });
  EXPECT_FALSE(failed) << failed->text();
  EXPECT_EQ(fingerprint(outside), outside_before);
  EXPECT_FALSE(fs::exists(base / "moved-editor" / "Editor" / "Data" / "PlaybackEngines" / "AndroidPlayer"));
  EXPECT_TRUE(fs::exists(base / "moved-editor" / "Editor" / "Vorna"));
}

TEST_F(RemovalSafety, TheTargetSwappedForALinkIsRefusedAndKept) {
  const auto failed = remove_module_target(target(), editor, [&] {
    fs::rename(target(), engines / "Kept");
    fs::create_directory_symlink(outside / "AndroidPlayer", target());
  });
  ASSERT_TRUE(failed);
  ASSERT_TRUE(std::holds_alternative<DeleteError>(failed->error)) << failed->text();
  EXPECT_EQ(failed->text(), "refusing to remove " + target().string() + ": it is a symbolic link");
  EXPECT_TRUE(fs::is_symlink(target()));
  EXPECT_EQ(fingerprint(outside), outside_before);
}

TEST_F(RemovalSafety, PathsThatAreNotPlainNamesAreNotCanonical) {
  const auto relative = remove_module_target(target(), "6000.0.23f1");
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->text(), "could not hold 6000.0.23f1 in place: the path is not canonical");
  EXPECT_EQ(not_canonical_error(), std::errc::invalid_argument);
  auto walked = open_dir_no_follow(foundation::UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), "tmp/../etc");
  ASSERT_TRUE(std::holds_alternative<std::error_code>(walked));
  EXPECT_EQ(std::get<std::error_code>(walked).message(), "the path is not canonical");
  EXPECT_EQ(fingerprint(outside), outside_before);
}

TEST_F(RemovalSafety, ATreeTwentyThousandLevelsDeepIsRemoved) {
  // A disk file system takes about a minute to remove folders this deep
  // (plain rm -rf as much), memory a second: the case runs again in a child
  // whose temporary folders are in memory.
  if (std::getenv("QUARN_DEEP_TREE_CHILD") == nullptr && fs::is_directory("/dev/shm")) {
    const auto result = foundation_testing::run_child(
        {.argv = {foundation_testing::self_executable(),
                  "--gtest_filter=RemovalSafety.ATreeTwentyThousandLevelsDeepIsRemoved"},
         .environment = std::vector<std::string>{"QUARN_DEEP_TREE_CHILD=1", "TMPDIR=/dev/shm"}});
    ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
    return;
  }
  // Made one level at a time, relative to the level above: no path of that
  // length could be passed whole.
  int level = ::open(target().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(level, 0);
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(::mkdirat(level, "d", 0755), 0) << i;
    if (i % 1000 == 0) {
      ::close(::openat(level, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      ASSERT_EQ(::symlinkat(outside.c_str(), level, "out"), 0);
    }
    const int next = ::openat(level, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(level);
    level = next;
    ASSERT_GE(level, 0) << i;
  }
  ::close(level);
  const auto failed = remove_module_target(target(), editor);
  EXPECT_FALSE(failed) << failed->text();
  EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
  EXPECT_EQ(fingerprint(outside), outside_before);
}

// Permission failures are real only for an unprivileged user: the subject
// runs in a child of this program under setpriv.
TEST_F(RemovalSafety, FoldersTheUserMayNotChangeAreReportedNotSkipped) {
  if (const char* dir = std::getenv("QUARN_REMOVAL_CHILD_DIR")) {
    const fs::path root(dir);
    const fs::path folder = root / "6000.0.23f1";
    const auto locked = remove_module_target(folder / "Editor/Data/PlaybackEngines/AndroidPlayer", folder);
    std::printf("locked|%s\n", locked ? locked->text().c_str() : "removed");
    const auto hidden = check_editor_folder(root / "sealed" / "6000.0.1f1", false);
    std::printf("hidden|%s\n", hidden ? "passed" : hidden.error().text().c_str());
    const auto unreadable = remove_tree_no_follow(folder / "Editor/Data/Unreadable");
    std::printf("unreadable|%s\n", unreadable.message().c_str());
    return;
  }
  temp.write_file("6000.0.23f1/Editor/Data/Unreadable/inner/file", "x");
  fs::create_directories(base / "sealed" / "6000.0.1f1" / "Editor");
  for (const auto& entry : fs::recursive_directory_iterator(base)) {
    ::chown(entry.path().c_str(), 65534, 65534);
  }
  ::chmod(base.c_str(), 0755);
  ::chown(target().c_str(), 0, 0);  // its contents cannot be unlinked by the user
  ::chmod(target().c_str(), 0755);
  ::chmod((base / "sealed").c_str(), 0);
  ::chmod((editor / "Editor/Data/Unreadable/inner").c_str(), 0);
  const auto result = foundation_testing::run_child(
      {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", foundation_testing::self_executable(),
                "--gtest_filter=RemovalSafety.FoldersTheUserMayNotChangeAreReportedNotSkipped"},
       .environment = std::vector<std::string>{"QUARN_REMOVAL_CHILD_DIR=" + base.string()}});
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  const std::string resolved_target = target().string();
  EXPECT_NE(result.out.find("locked|could not remove " + resolved_target + ": Permission denied\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("hidden|could not inspect " + (base / "sealed/6000.0.1f1").string() +
                            ": Permission denied\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("unreadable|Permission denied\n"), std::string::npos) << result.out;
  EXPECT_TRUE(fs::exists(target() / "lib" / "a.so"));
  ::chmod((base / "sealed").c_str(), 0755);
  ::chmod((editor / "Editor/Data/Unreadable/inner").c_str(), 0755);
  EXPECT_EQ(fingerprint(outside), outside_before);
}

}  // namespace
}  // namespace quarn_install_state

namespace quarn_install_state {
namespace {

TEST(EditorRemovalTexts, EveryKindReadsAsWritten) {
  using Refusal = ModuleTargetRefusal;
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  const std::pair<EditorRemovalError, std::string> cases[] = {
      {{Refusal{Refusal::Kind::OutsideEditor, "/e/x", "/e", {}}}, R"(target "/e/x" is outside editor "/e")"},
      {{Refusal{Refusal::Kind::ResolvesOutside, "/e/x", "/e", {}}}, R"(target "/e/x" resolves outside editor "/e")"},
      {{Refusal{Refusal::Kind::SharedLocation, "/e/x", {}, {}}},
       R"(target "/e/x" is a shared location containing other installed modules)"},
      {{Refusal{Refusal::Kind::Unresolvable, "/e/x", {}, denied}}, "could not resolve /e/x: Permission denied"},
      {{PinError{PinError::Kind::Open, "/e", denied}}, "could not hold /e in place: Permission denied"},
      {{PinError{PinError::Kind::Moved, "/e/d", {}}}, "refusing to remove under /e/d: it moved after it was checked"},
      {{DeleteError{DeleteError::Kind::Symlink, "/e/x", {}}}, "refusing to remove /e/x: it is a symbolic link"},
      {{DeleteError{DeleteError::Kind::Inspect, "/e/x", denied}}, "could not inspect /e/x: Permission denied"},
      {{DeleteError{DeleteError::Kind::Remove, "/e/x", denied}}, "could not remove /e/x: Permission denied"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

}  // namespace
}  // namespace quarn_install_state
