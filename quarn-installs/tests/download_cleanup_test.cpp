#include "quarn_installs/download_cleanup.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_installs/claims.hpp"
#include "quarn_installs/download_source.hpp"
#include "quarn_install_state/database.hpp"
#include "test_support.hpp"

namespace quarn_installs {
namespace {

class DownloadCleanup : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    installs_test::set_up(temp.path());
    downloads = downloads_dir();
    std::filesystem::create_directories(downloads);
  }
  std::string claims() const {
    auto result = foundation_testing::run_child(
        {.argv = {"sqlite3", "-batch", install_state::install_state_path()->string(),
                  "SELECT count(*) FROM file_claims"}});
    return result.out;
  }
  std::filesystem::path file(const std::string& name) const {
    const auto path = downloads / name;
    std::ofstream(path) << "x";
    return path;
  }
  std::filesystem::path downloads;
};

TEST_F(DownloadCleanup, APartialGoesOnlyWhenNoProcessClaimsItsName) {
  using namespace downloads_persisted;
  const auto other = file("setup.bin");
  EXPECT_FALSE(discard_partial_if_unclaimed(other)) << "no partial suffix";
  EXPECT_TRUE(std::filesystem::exists(other));

  const auto part = file("Editor.tar.xz.part");
  EXPECT_TRUE(discard_partial_if_unclaimed(part));
  EXPECT_FALSE(std::filesystem::exists(part));

  ASSERT_EQ(claim_download_file(downloads / "Module.tar.xz"), downloads / "Module.tar.xz");
  const auto held = file("Module.tar.xz.download");
  EXPECT_FALSE(discard_partial_if_unclaimed(held)) << "this process's own download holds the name";
  EXPECT_TRUE(std::filesystem::exists(held));
  drop_file_claim(downloads / "Module.tar.xz");
  EXPECT_EQ(claims(), "0\n") << "every claim the discards made was dropped";
}

TEST_F(DownloadCleanup, AFinishedDownloadGoesOnlyInsideTheDownloadFolder) {
  using namespace downloads_persisted;
  const auto finished = file("Editor.tar.xz");
  EXPECT_TRUE(discard_download_if_unclaimed(finished));
  EXPECT_FALSE(std::filesystem::exists(finished));
  const auto outside = temp.write_file("elsewhere/Editor.tar.xz", "keep");
  EXPECT_TRUE(discard_download_if_unclaimed(outside)) << "unclaimed, so handed to the installer deletion";
  EXPECT_TRUE(std::filesystem::exists(outside)) << "which refuses a file outside the folder";
  downloads::remove_file_quietly(downloads / "missing");
  EXPECT_EQ(claims(), "0\n");
}

TEST_F(DownloadCleanup, TheExitListRegistersOnceAndTheLastListIsDeleted) {
  using namespace downloads_persisted;
  set_exit_cleanup_files({});
  EXPECT_TRUE(installs_test::shutdown_hooks().empty());
  const auto first = file("First.tar.xz");
  const auto second = file("Second.tar.xz");
  set_exit_cleanup_files({first});
  set_exit_cleanup_files({second, "Bare.tar.xz", ""});
  ASSERT_EQ(installs_test::shutdown_hooks(), std::vector<void (*)()>{&run_exit_cleanup});
  std::filesystem::current_path(downloads);
  file("Bare.tar.xz");
  for (auto* hook : installs_test::shutdown_hooks()) hook();
  EXPECT_TRUE(std::filesystem::exists(first));
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_TRUE(std::filesystem::exists(downloads / "Bare.tar.xz")) << "a bare name has no folder to hold it to";
}

}  // namespace
}  // namespace quarn_installs
