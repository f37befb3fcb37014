#include "quarn_proc/appimage_reexec.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "quarn_proc/files.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "reexec_internal.hpp"

namespace quarn_proc::appimage_reexec {
namespace {

using foundation_testing::TempDirTest;

std::string outcome_name(const ReexecOutcome& outcome) {
  static const char* names[] = {"NotNeeded", "AlreadySealed", "Skipped", "Refused"};
  return names[outcome.index()];
}

TEST(Reexec, AnExecutableOnADiskIsNotNeededAndNotLogged) {
  const auto& outcome = reexec_if_on_fuse();
  EXPECT_EQ(outcome_name(outcome), "NotNeeded");
  EXPECT_EQ(&outcome, &reexec_if_on_fuse());
  EXPECT_EQ(outcome_log_message(outcome), "");
  EXPECT_EQ(classify_executable("/proc/self/exe").value(), ExecutableOrigin::Other);
}

// Runs inside the sealed copy started by the next test.
TEST(SealedCopyChild, Report) {
  if (std::getenv("QUARN_SEALED_REPORT") == nullptr) GTEST_SKIP() << "only runs inside the sealed copy";
  const auto exe = current_exe();
  std::printf("@@%s|%s|%d@@\n", outcome_name(reexec_if_on_fuse()).c_str(), exe ? exe->c_str() : "error",
              classify_executable("/proc/self/exe").value() == ExecutableOrigin::SealedCopy);
}

TEST(Reexec, ARunFromASealedMemoryCopyIsAlreadySealedAndReportsTheOriginalPath) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    const int source = open(self.c_str(), O_RDONLY);
    struct stat status {};
    fstat(source, &status);
    const int copy = static_cast<int>(memfd_create("quarn", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!detail::copy_executable(source, status.st_size, copy)) _exit(90);
    fcntl(copy, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
    const char* argv[] = {self.c_str(), "--gtest_filter=SealedCopyChild.Report", nullptr};
    const char* envp[] = {"QUARN_SEALED_REPORT=1", "VORNA_ORIGINAL_EXE=/opt/Quarn.AppImage/quarn", nullptr};
    syscall(SYS_execveat, copy, "", argv, envp, AT_EMPTY_PATH);
    _exit(91);
  }
  close(out[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("@@AlreadySealed|/opt/Quarn.AppImage/quarn|1@@"), std::string::npos) << output;
}

TEST(Reexec, NewEnvironmentCarriesTheOriginalPathExactlyOnce) {
  std::string a = "PATH=/bin", b = "VORNA_ORIGINAL_EXE=/old", c = "VORNA_ORIGINAL_EXEC=kept", d = "HOME=/root";
  char* environment[] = {a.data(), b.data(), c.data(), d.data(), nullptr};
  const std::string target = "/tmp/.mount_x/quarn";
  EXPECT_EQ(detail::reexec_environment(environment, &target),
            (std::vector<std::string>{"PATH=/bin", "VORNA_ORIGINAL_EXEC=kept", "HOME=/root",
                                      "VORNA_ORIGINAL_EXE=/tmp/.mount_x/quarn"}));
  EXPECT_EQ(detail::reexec_environment(environment, nullptr).size(), 3u);
}

TEST(Reexec, CopyNameIsTheFileNameCutTo200Bytes) {
  EXPECT_EQ(detail::copy_name("/tmp/.mount_ab/usr/bin/quarn-zeph"), "quarn-zeph");
  EXPECT_EQ(detail::copy_name("/tmp/" + std::string(300, 'n')), std::string(200, 'n'));
  EXPECT_EQ(detail::copy_name(""), "vorna");
}

using ReexecRuntimeDir = TempDirTest;

TEST_F(ReexecRuntimeDir, UnusableFoldersGiveTheirFixedTexts) {
  struct Case {
    const char* value;
    std::string expected;
  };
  const std::string disk = temp.path().string();
  const Case cases[] = {
      {nullptr, "XDG_RUNTIME_DIR is not set"},
      {"", "XDG_RUNTIME_DIR is not an absolute path"},
      {"run/user/0", "XDG_RUNTIME_DIR is not an absolute path"},
      {"/dev/shm", "XDG_RUNTIME_DIR is under /dev/shm"},
      {"/dev//shm/quarn", "XDG_RUNTIME_DIR is under /dev/shm"},
      {disk.c_str(), "XDG_RUNTIME_DIR is not on tmpfs"},
      {"/dev/shmx-absent", "open XDG_RUNTIME_DIR: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const auto result = detail::open_runtime_dir(c.value);
    ASSERT_FALSE(result) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(result.error(), c.expected);
  }
}

TEST_F(ReexecRuntimeDir, EightTakenNamesExhaustTheAttempts) {
  const int dir = open(temp.path().c_str(), O_RDONLY | O_DIRECTORY);
  for (int attempt = 0; attempt < 8; ++attempt)
    std::filesystem::create_directory(temp / (".vorna-reexec-42-7-" + std::to_string(attempt)));
  EXPECT_EQ(detail::make_copy_dir(dir, 42, 7).error(), "mkdir: no free directory name");
  std::filesystem::remove(temp / ".vorna-reexec-42-7-5");
  EXPECT_EQ(detail::make_copy_dir(dir, 42, 7).value(), ".vorna-reexec-42-7-5");
  close(dir);
}

TEST_F(ReexecRuntimeDir, CopyStopsWhenTheExecutableIsShorterThanItsSize) {
  const auto source = temp.write_file("exe", "0123456789");
  const int from = open(source.c_str(), O_RDONLY);
  const int to = open((temp / "copy").c_str(), O_WRONLY | O_CREAT, 0600);
  EXPECT_EQ(detail::copy_executable(from, 20, to).error(), "read: the executable is shorter than its size");
  EXPECT_TRUE(detail::copy_executable(from, 10, to));
  close(from);
  close(to);
}

TEST(Reexec, LogMessagesOfSkippedAndRefused) {
  EXPECT_EQ(outcome_log_message(Skipped{"open: Permission denied (os error 13)"}),
            "AppImage re-exec skipped: /proc/self/exe could not be inspected (open: Permission denied (os error 13))");
  EXPECT_EQ(outcome_log_message(Refused{"memfd_create: Function not implemented (os error 38)",
                                        "XDG_RUNTIME_DIR is not set"}),
            "AppImage re-exec refused, running from FUSE (broker verdict unverifiable): sealed memfd: memfd_create: "
            "Function not implemented (os error 38); runtime-dir copy: XDG_RUNTIME_DIR is not set");
  EXPECT_EQ(outcome_log_message(AlreadySealed{}), "");
}

}  // namespace
}  // namespace quarn_proc::appimage_reexec
