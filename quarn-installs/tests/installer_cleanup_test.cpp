#include "quarn_installs/installer_cleanup.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <sstream>

#include "foundation_testing/temp_dir.hpp"
#include "test_support.hpp"

namespace quarn_installs {
namespace {

constexpr const char* kRefusal = "delete_downloaded_installer: refusing \xe2\x80\x94 target resolves outside the download root";

std::vector<std::chrono::milliseconds>& pauses() {
  static std::vector<std::chrono::milliseconds> taken;
  return taken;
}

void record_pause(std::chrono::milliseconds pause) { pauses().push_back(pause); }

class InstallerCleanup : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    installs_test::set_up(temp.path());
    std::filesystem::create_directories(downloads);
  }
  std::filesystem::path downloads = temp.path() / "downloads";
};

TEST_F(InstallerCleanup, AnInstallerInsideTheFolderIsDeletedAtOnce) {
  const auto installer = temp.write_file("downloads/Editor.tar.xz", "x");
  delete_downloaded_installer_in(installer, downloads, &record_pause);
  EXPECT_FALSE(std::filesystem::exists(installer));
  EXPECT_TRUE(pauses().empty());
  // A relative path is resolved against the working directory.
  const auto relative = temp.write_file("downloads/Module.tar.xz", "x");
  ASSERT_EQ(::chdir(downloads.c_str()), 0);
  delete_downloaded_installer_in("Module.tar.xz", downloads, &record_pause);
  EXPECT_FALSE(std::filesystem::exists(relative));
  EXPECT_FALSE(installs_test::logged("delete_downloaded_installer"));
}

TEST_F(InstallerCleanup, ALinkPointingOutIsRefusedAndItsTargetStays) {
  const auto outside = temp.write_file("elsewhere/precious.txt", "keep");
  const auto link = downloads / "Editor.tar.xz";
  std::filesystem::create_symlink(outside, link);
  delete_downloaded_installer_in(link, downloads, &record_pause);
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(installs_test::logged(kRefusal));
}

TEST_F(InstallerCleanup, TheFolderItselfAndAFolderBesideItAreRefused) {
  delete_downloaded_installer_in(downloads, downloads, &record_pause);
  EXPECT_TRUE(std::filesystem::is_directory(downloads));
  const auto beside = temp.write_file("downloads-old/Editor.tar.xz", "x");  // shares the folder's name as a prefix
  delete_downloaded_installer_in(beside, downloads, &record_pause);
  EXPECT_TRUE(std::filesystem::exists(beside));
  EXPECT_EQ(installs_test::log_lines().size(), 2u);
  EXPECT_TRUE(installs_test::logged(kRefusal));
}

TEST_F(InstallerCleanup, AMissingInstallerEndsWithoutAWord) {
  delete_downloaded_installer_in(downloads / "gone.tar.xz", downloads, &record_pause);
  EXPECT_FALSE(installs_test::logged("delete_downloaded_installer"));
}

// Root removes any file, so the failing removals run in a child that has
// become an unprivileged user, in a folder that user cannot write.
TEST_F(InstallerCleanup, ARemovalThatKeepsFailingIsTriedFiveTimesThenGivenUp) {
  std::filesystem::permissions(temp.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(downloads, std::filesystem::perms(0755));
  const auto installer = temp.write_file("downloads/Editor.tar.xz", "x");
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(channel[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(2);
    delete_downloaded_installer_in(installer, downloads, &record_pause);
    std::string report;
    for (const auto pause : pauses()) report += std::to_string(pause.count()) + " ";
    report += "\n";
    for (const auto& line : installs_test::log_lines()) report += line + "\n";
    (void)!::write(channel[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not drop its privileges";

  std::istringstream lines(report);
  std::string pause_line;
  std::getline(lines, pause_line);
  std::istringstream taken(pause_line);
  const int bases[] = {100, 200, 400, 800};
  int count = 0;
  for (int ms; taken >> ms; ++count) {
    ASSERT_LT(count, 4);
    EXPECT_GE(ms, bases[count]);
    EXPECT_LT(ms, bases[count] * 3 / 2);
  }
  EXPECT_EQ(count, 4) << "four pauses between five attempts";
  EXPECT_NE(report.find("delete_downloaded_installer: giving up after 5 attempts (Permission denied"), std::string::npos)
      << report;
  EXPECT_TRUE(std::filesystem::exists(installer));
}

}  // namespace
}  // namespace quarn_installs
