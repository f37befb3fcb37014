#include "quarn_project_registry/lockfile.hpp"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/held_process.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace qpr = quarn_project_registry;

namespace {

// The editor stand-in: a separate process that holds a flock on the file
// until the test closes its input.
struct EditorStandIn {
  foundation_testing::HeldProcess process;
  EditorStandIn(const std::filesystem::path& lock_file, const char* kind)
      : process({"flock", kind, lock_file.string(), "-c", "echo locked; cat >/dev/null"}) {}
  bool holding() { return process.wait_for("locked"); }
};

bool another_process_can_lock(const std::filesystem::path& lock_file) {
  auto result = foundation_testing::run_child({.argv = {"flock", "-x", "-n", lock_file.string(), "true"}});
  return result.exited_with(0);
}

}  // namespace

class LockProbeTest : public foundation_testing::TempDirTest {
 protected:
  std::filesystem::path project() const { return temp / "Game"; }
  std::filesystem::path lock_file() const { return project() / "Temp" / "VornaLockfile"; }
  void make_lock_file() const { temp.write_file("Game/Temp/VornaLockfile", ""); }
};

TEST_F(LockProbeTest, NoLockFileIsNotHeldAndNothingIsCreated) {
  std::filesystem::create_directories(project());
  EXPECT_FALSE(qpr::lockfile_held(project()));
  std::filesystem::create_directories(project() / "Temp");
  EXPECT_FALSE(qpr::lockfile_held(project()));
  EXPECT_FALSE(std::filesystem::exists(lock_file()));
  EXPECT_FALSE(qpr::lockfile_held(temp / "missing"));
}

TEST_F(LockProbeTest, AnUnlockedFileIsNotHeldAndTheProbeLeavesNoLockBehind) {
  make_lock_file();
  EXPECT_FALSE(qpr::lockfile_held(project()));
  EXPECT_TRUE(another_process_can_lock(lock_file()));
}

TEST_F(LockProbeTest, ALockHeldByAnotherProcessIsHeldWhateverItsKind) {
  make_lock_file();
  for (const char* kind : {"-x", "-s"}) {
    SCOPED_TRACE(kind);
    EditorStandIn editor(lock_file(), kind);
    ASSERT_TRUE(editor.holding());
    EXPECT_TRUE(qpr::lockfile_held(project()));
    EXPECT_TRUE(qpr::lockfile_held(project().string() + "/"));
    EXPECT_EQ(editor.process.finish(), 0);
    EXPECT_FALSE(qpr::lockfile_held(project()));
  }
}

TEST_F(LockProbeTest, ALinkToALockedFileIsHeldADanglingLinkIsNot) {
  temp.write_file("real/VornaLockfile", "");
  std::filesystem::create_directories(project() / "Temp");
  std::filesystem::create_symlink(temp / "real" / "VornaLockfile", lock_file());
  EditorStandIn editor(temp / "real" / "VornaLockfile", "-x");
  ASSERT_TRUE(editor.holding());
  EXPECT_TRUE(qpr::lockfile_held(project()));
  editor.process.finish();

  std::filesystem::remove(temp / "real" / "VornaLockfile");
  EXPECT_FALSE(qpr::lockfile_held(project()));
  auto probe = qpr::probe_lock_file(lock_file());
  ASSERT_FALSE(probe);  // the dangling link is opened and fails as missing
  EXPECT_TRUE(probe.error().is_not_found());
}

TEST_F(LockProbeTest, ADirectoryOrAFifoIsNotHeldAndTheFifoIsNotOpened) {
  std::filesystem::create_directories(lock_file());
  EXPECT_FALSE(qpr::lockfile_held(project()));
  std::filesystem::remove(lock_file());
  ASSERT_EQ(::mkfifo(lock_file().c_str(), 0644), 0);
  // Opening a FIFO for writing with no reader would block; the probe returns at once.
  EXPECT_FALSE(qpr::lockfile_held(project()));
}

TEST_F(LockProbeTest, AnEmptyProjectPathProbesTheTempFolderOfTheWorkingFolder) {
  make_lock_file();
  EditorStandIn editor(lock_file(), "-x");
  ASSERT_TRUE(editor.holding());
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(project());
  EXPECT_TRUE(qpr::lockfile_held(""));
  std::filesystem::current_path(previous);
}

// A lock file the user may not open for writing reads as not open. Only an
// unprivileged user meets the permission check, so the probe runs as one.
TEST_F(LockProbeTest, ALockFileWithoutWritePermissionReadsAsNotHeld) {
  if (const char* dir = std::getenv("QUARN_LOCK_CHILD_PROJECT")) {
    auto probe = qpr::probe_lock_file(std::filesystem::path(dir) / "Temp" / "VornaLockfile");
    std::printf("%s|%d|%d\n", probe ? "probed" : "failed", probe ? 0 : probe.error().os_error,
                qpr::lockfile_held(dir) ? 1 : 0);
    return;
  }
  make_lock_file();
  ::chmod(temp.path().c_str(), 0755);
  ::chmod(lock_file().c_str(), 0444);
  EditorStandIn editor(lock_file(), "-x");
  ASSERT_TRUE(editor.holding());
  auto result = foundation_testing::run_child(
      {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", foundation_testing::self_executable(),
                "--gtest_filter=LockProbeTest.ALockFileWithoutWritePermissionReadsAsNotHeld"},
       .environment = std::vector<std::string>{"QUARN_LOCK_CHILD_PROJECT=" + project().string()}});
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(result.out.find("failed|13|0\n"), std::string::npos) << result.out;
}
