#include "quarn_install_state/editor_folder_check.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_install_state/remove_tree.hpp"

namespace quarn_install_state {
namespace {

namespace fs = std::filesystem;
using Kind = EditorFolderError::Kind;

TEST(EditorFolderPath, LexicalRefusals) {
  struct Case {
    const char* path;
    std::optional<Kind> kind;
    const char* text;
  };
  const Case cases[] = {
      {"", Kind::NotAbsolute, R"(refusing to uninstall: install root "" is not an absolute path)"},
      {"eds/6000.0.1f1", Kind::NotAbsolute, R"(refusing to uninstall: install root "eds/6000.0.1f1" is not an absolute path)"},
      {"/eds/../6000.0.1f1", Kind::ParentTraversal,
       R"(refusing to uninstall: install root "/eds/../6000.0.1f1" contains a parent-directory traversal)"},
      {"/", Kind::FilesystemRoot, R"(refusing to uninstall: install root "/" is a filesystem root)"},
      {"/eds/6000.0.1f1", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto refused = check_editor_folder_path(c.path);
    ASSERT_EQ(refused.has_value(), c.kind.has_value()) << c.path;
    if (!refused) continue;
    EXPECT_EQ(refused->kind, *c.kind) << c.path;
    EXPECT_EQ(refused->text(), c.text);
  }
}

class EditorFolderCheck : public foundation_testing::TempDirTest {
 protected:
  fs::path editor(std::string_view name) {
    temp.write_file(std::string(name) + "/Editor/Vorna", "#!/bin/sh\n");
    return temp / name;
  }
  std::string quoted(const fs::path& path) const { return "\"" + path.string() + "\""; }
};

TEST_F(EditorFolderCheck, TheFileSystemChecks) {
  const fs::path good = editor("6000.0.23f1");
  ASSERT_EQ(check_editor_folder(good, false).value(), std::optional<fs::path>(fs::canonical(good)));
  EXPECT_EQ(check_editor_folder(temp / "6000.0.1f1", false).value(), std::nullopt) << "missing: nothing to delete";

  fs::create_directory_symlink(good, temp / "6000.0.24f1");
  fs::create_directories(temp / "not-an-editor");
  editor("my-build");
  temp.write_file("6000.0.25f1/Editor/.keep", "");
  editor("6000.0.26f1");
  fs::remove(temp / "6000.0.26f1/Editor/Vorna");
  fs::create_symlink(good / "Editor/Vorna", temp / "6000.0.26f1/Editor/Vorna");
  fs::create_directories(temp / "6000.0.27f1/Editor/Vorna");
  temp.write_file("6000.0.28f1", "a file");
  struct Case {
    const char* name;
    bool skip;
    Kind kind;
    std::string text;
  };
  const std::string real = fs::canonical(temp.path()).string();
  const Case cases[] = {
      {"6000.0.24f1", false, Kind::SymbolicLink,
       "refusing to uninstall: install root " + quoted(temp / "6000.0.24f1") + " is a symbolic link"},
      {"6000.0.28f1", false, Kind::NotDirectory,
       "refusing to uninstall: install root " + quoted(temp / "6000.0.28f1") + " is not a directory"},
      {"my-build", false, Kind::NotVersionNamed,
       "refusing to uninstall: install root \"" + real + "/my-build\" is not a version-named Editor folder"},
      {"not-an-editor", true, Kind::NoEditorExecutable,
       "refusing to uninstall: \"" + real + "/not-an-editor\" holds no Editor executable at \"" + real +
           "/not-an-editor/Editor/Vorna\""},
      {"6000.0.25f1", false, Kind::NoEditorExecutable, ""},
      {"6000.0.26f1", false, Kind::ExecutableIsSymlink,
       "refusing to uninstall: the Editor executable at \"" + real + "/6000.0.26f1/Editor/Vorna\" is a symbolic link"},
      {"6000.0.27f1", false, Kind::WrongExecutableShape,
       "refusing to uninstall: \"" + real + "/6000.0.27f1/Editor/Vorna\" is not the expected Editor executable shape"},
  };
  for (const Case& c : cases) {
    const auto checked = check_editor_folder(temp / c.name, c.skip);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().kind, c.kind) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(checked.error().text(), c.text);
    }
  }
  // The skip flag lets a custom build's folder through to the executable test.
  EXPECT_EQ(check_editor_folder(temp / "my-build", true).value(), std::optional<fs::path>(real + "/my-build"));
  // A folder reached through a linked root passes as its canonical path.
  fs::create_directory_symlink(temp.path(), temp / "linked-root");
  EXPECT_EQ(check_editor_folder(temp / "linked-root" / "6000.0.23f1", false).value(),
            std::optional<fs::path>(real + "/6000.0.23f1"));
  EXPECT_EQ(check_editor_folder("/", true).error().kind, Kind::FilesystemRoot);
}

TEST_F(EditorFolderCheck, RemovingATreeNeverFollowsALink) {
  temp.write_file("outside/keep.txt", "outside");
  temp.write_file("outside/deeper/also.txt", "also");
  temp.write_file("tree/a/b/c.txt", "c");
  temp.write_file("tree/top.txt", "t");
  fs::create_directory_symlink(temp / "outside", temp / "tree/a/to-outside");
  fs::create_symlink(temp / "outside/keep.txt", temp / "tree/file-link");
  ASSERT_FALSE(remove_tree_no_follow(temp / "tree"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "tree")));
  EXPECT_EQ(foundation_testing::read_file(temp / "outside/keep.txt"), "outside");
  EXPECT_EQ(foundation_testing::read_file(temp / "outside/deeper/also.txt"), "also");
  // A link in the folder's own place is unlinked; its target stays.
  fs::create_directory_symlink(temp / "outside", temp / "link");
  ASSERT_FALSE(remove_tree_no_follow(temp / "link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "link")));
  EXPECT_TRUE(fs::exists(temp / "outside/keep.txt"));
  EXPECT_FALSE(remove_tree_no_follow(temp / "never-there")) << "missing counts as deleted";
}

TEST_F(EditorFolderCheck, ATreeDeeperThanTheOpenFileLimitIsRemoved) {
  // Deeper than any path the system takes whole and than the descriptors
  // this process may hold (the case runs in a process of its own), made one
  // level at a time.
  const rlimit limit{64, 64};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  int fd = ::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::mkdirat(fd, "deep", 0755), 0);
  int level = ::openat(fd, "deep", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::close(fd);
  for (int i = 0; i < 600 && level >= 0; ++i) {
    ASSERT_EQ(::mkdirat(level, "d", 0755), 0);
    if (i % 50 == 0) ::close(::openat(level, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const int next = ::openat(level, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(level);
    level = next;
  }
  ASSERT_GE(level, 0);
  ::close(level);
  ASSERT_FALSE(remove_tree_no_follow(temp / "deep"));
  EXPECT_FALSE(fs::exists(temp / "deep"));
}

}  // namespace
}  // namespace quarn_install_state
