#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <numeric>

#include "module_rename_ops.hpp"
#include "quarn_install_state/module_rename.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "test_support.hpp"

namespace {

using namespace quarn_install_state::module_rename;
namespace fs = std::filesystem;

class ModuleRename : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    install_state_test::capture_log();
    editor = temp / "2022.3.5f1";
    temp.write_file("2022.3.5f1/Extracted/payload.txt", "new");
  }

  // File operations that fail the listed renames before doing the real one.
  FileOps scripted(std::deque<std::error_code> failures) {
    auto queue = std::make_shared<std::deque<std::error_code>>(std::move(failures));
    FileOps ops = system_file_ops();
    auto real = ops.rename;
    ops.rename = [queue, real, this](const fs::path& from, const fs::path& to) {
      renames.emplace_back(from, to);
      if (!queue->empty()) {
        const std::error_code error = queue->front();
        queue->pop_front();
        if (error) return error;
      }
      return real(from, to);
    };
    ops.sleep = [this](std::chrono::milliseconds delay) { sleeps.push_back(delay.count()); };
    return ops;
  }

  fs::path editor;
  std::vector<std::pair<fs::path, fs::path>> renames;
  std::vector<long long> sleeps;
};

TEST_F(ModuleRename, ReplacesTheTargetFolder) {
  temp.write_file("2022.3.5f1/Editor/Module/old.txt", "old");
  ASSERT_FALSE(rename_module_folder(editor / "Extracted", editor / "Editor/Module", editor));
  EXPECT_EQ(foundation_testing::read_file(editor / "Editor/Module/payload.txt"), "new");
  EXPECT_FALSE(fs::exists(editor / "Editor/Module/old.txt"));
  EXPECT_FALSE(fs::exists(editor / "Extracted"));
  for (const auto& entry : fs::directory_iterator(editor / "Editor")) {
    EXPECT_EQ(entry.path().filename(), "Module");  // no staging leftovers
  }
}

TEST_F(ModuleRename, NothingToMoveAndEmptyPaths) {
  EXPECT_FALSE(rename_module_folder(editor / "missing", editor / "new/parent/Module", editor));
  EXPECT_FALSE(fs::exists(editor / "new"));
  EXPECT_FALSE(rename_module_folder("", editor / "x", editor));
  EXPECT_FALSE(rename_module_folder(editor / "Extracted", "", editor));
  EXPECT_TRUE(fs::exists(editor / "Extracted"));
}

TEST_F(ModuleRename, ALinkAtTheTargetIsRemovedNotFollowed) {
  temp.write_file("2022.3.5f1/Shared/keep.txt", "kept");
  fs::create_directories(editor / "Editor");
  fs::create_symlink(editor / "Shared", editor / "Editor/Module");
  ASSERT_FALSE(rename_module_folder(editor / "Extracted", editor / "Editor/Module", editor));
  EXPECT_FALSE(fs::is_symlink(editor / "Editor/Module"));
  EXPECT_EQ(foundation_testing::read_file(editor / "Editor/Module/payload.txt"), "new");
  EXPECT_EQ(foundation_testing::read_file(editor / "Shared/keep.txt"), "kept");
}

TEST_F(ModuleRename, TargetsOutsideTheEditorFolderAreNeverDeleted) {
  temp.write_file("precious/file.txt", "mine");
  fs::create_symlink(temp / "precious", editor / "Linked");
  const fs::path targets[] = {temp / "precious", editor / "../precious", editor / "Linked/file.txt", editor};
  for (const fs::path& target : targets) {
    EXPECT_EQ(rename_module_folder(editor / "Extracted", target, editor), std::errc::operation_not_permitted) << target;
  }
  EXPECT_EQ(foundation_testing::read_file(temp / "precious/file.txt"), "mine");
  EXPECT_TRUE(fs::exists(editor / "Extracted/payload.txt"));
}

TEST_F(ModuleRename, BusyFilesAreRetriedWithGrowingDelays) {
  const auto busy = std::make_error_code(std::errc::device_or_resource_busy);
  ASSERT_FALSE(rename_module_folder_with(editor / "Extracted", editor / "Module", editor, scripted({busy, busy, busy})));
  EXPECT_EQ(sleeps, (std::vector<long long>{100, 200, 400}));
  const auto lines = install_state_test::log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "module rename Module: stage: attempt 1/20 failed (Device or resource busy (os error 16)), retrying in 100 ms");
  EXPECT_THAT(lines[2], ::testing::HasSubstr("attempt 3/20 failed"));
  EXPECT_EQ(foundation_testing::read_file(editor / "Module/payload.txt"), "new");

  // Twenty busy answers exhaust the step: 19 waits, capped at 2 seconds.
  temp.write_file("2022.3.5f1/Again/payload.txt", "again");
  sleeps.clear();
  const auto error = rename_module_folder_with(editor / "Again", editor / "Other", editor,
                                               scripted(std::deque<std::error_code>(20, busy)));
  EXPECT_EQ(error, std::errc::device_or_resource_busy);
  ASSERT_EQ(sleeps.size(), 19u);
  EXPECT_EQ(sleeps[4], 1600);
  EXPECT_EQ(sleeps[5], 2000);
  EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), 0LL), 31100);
  EXPECT_TRUE(fs::exists(editor / "Again/payload.txt"));
}

TEST_F(ModuleRename, AFailedFinalRenameIsPutBack) {
  const auto denied = std::make_error_code(std::errc::permission_denied);
  temp.write_file("2022.3.5f1/Module/old.txt", "old");
  // stage succeeds, the final rename is refused (not retried), put back runs.
  const auto error = rename_module_folder_with(editor / "Extracted", editor / "Module", editor,
                                               scripted({std::error_code(), denied}));
  EXPECT_EQ(error, std::errc::permission_denied);
  EXPECT_TRUE(sleeps.empty());
  ASSERT_EQ(renames.size(), 3u);
  EXPECT_EQ(renames[2].second, editor / "Extracted");
  EXPECT_EQ(foundation_testing::read_file(editor / "Extracted/payload.txt"), "new");
  EXPECT_FALSE(fs::exists(editor / "Module"));  // the old target was already cleared
  for (const auto& entry : fs::directory_iterator(editor)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }

  // A refused staging rename leaves everything as it was.
  renames.clear();
  EXPECT_EQ(rename_module_folder_with(editor / "Extracted", editor / "Module", editor, scripted({denied})),
            std::errc::permission_denied);
  EXPECT_EQ(renames.size(), 1u);
  EXPECT_TRUE(fs::exists(editor / "Extracted/payload.txt"));
}

}  // namespace
