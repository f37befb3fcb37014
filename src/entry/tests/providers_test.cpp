#include <gtest/gtest.h>

#include <cstdlib>

#include "quarn_editors/seam.hpp"
#include "quarn_installs/install_slot.hpp"
#include "quarn_installs/seam.hpp"
#include "quarn_launch/seam.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/json_library.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_zeph/entry.hpp"
#include "quarn_zeph/shutdown.hpp"

namespace {

class ProvidersTest : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
    ::setenv("HOME", temp.path().c_str(), 1);
    ::setenv("CONFIG_PATH", (temp / "machine").c_str(), 1);
    ::unsetenv("VELTRANE_ENV_SLOT");
  }
  std::filesystem::path config_dir() const { return *quarn_store::app_config_dir(); }
};

}  // namespace

TEST_F(ProvidersTest, TheTeardownGivesBackTheInstallSlotThisProcessHolds) {
  quarn_zeph::main::register_providers();
  quarn_installs::install_seam::install({.log = [](std::string_view, std::string_view) {}});
  namespace exec = quarn_installs::install_exec;
  ASSERT_TRUE(exec::acquire_install_slot(exec::InstallSlotKey::of("6000.0.1f1", std::nullopt), "[]"));
  // Another process reads the row of the shared install-state database.
  const auto rows = [&] {
    const auto db = config_dir() / "install-state" / "install-state.db";
    auto result = foundation_testing::run_child(
        {.argv = {"sqlite3", "-batch", "-cmd", ".timeout 10000", db.string(), "SELECT COUNT(*) FROM installs"}});
    EXPECT_TRUE(result.exited_with(0)) << result.err;
    return result.out;
  };
  ASSERT_EQ(rows(), "1\n");
  (void)quarn_zeph::shutdown::teardown();
  EXPECT_EQ(rows(), "0\n");
}

TEST_F(ProvidersTest, RegistrationLeavesNoSlotWithAProviderEmpty) {
  quarn_zeph::main::register_providers();
  quarn_zeph::main::register_providers();  // a second run changes nothing and does not stop the program
  namespace seam = quarn_installs::install_seam;
  // Each read stops the program with "<setter> must be installed at startup"
  // while its slot is empty.
  seam::log("info", "registered");
  seam::on_shutdown([] {});
  (void)seam::installed_editor_folder_for_version("6000.0.1f1", std::nullopt);
  (void)seam::services_config();
  EXPECT_FALSE(seam::default_install_root().empty());
  EXPECT_TRUE(quarn_launch::seam::launch_log());
  EXPECT_TRUE(quarn_launch::seam::cloud_environment_provider());
  EXPECT_TRUE(seam::sync_located_modules(temp / "no-editor"));
  // The editors' slots.
  namespace editors = quarn_editors::seam;
  EXPECT_TRUE(editors::is_shell_safe("/opt/eds/6000.0.23f1"));
  EXPECT_TRUE(editors::is_safe_version("6000.0.23f1"));
  editors::track("editor located", quarn_store::Json::object());
  editors::version_desktop_entry({quarn_editors::VersionDesktopEntryRequest::RemoveVersion{"6000.0.23f1", {}}});
  editors::remove_editor_desktop_entry();
  EXPECT_FALSE(editors::release_labels({"6000.0.23f1"}));
}
