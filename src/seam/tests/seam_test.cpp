#include "quarn_zeph/seam.hpp"

#include <gtest/gtest.h>

#include "quarn_editors/seam.hpp"
#include "quarn_store/json_library.hpp"
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "quarn_installs/seam.hpp"
#include "quarn_launch/seam.hpp"
#include "quarn_proc/flatpak.hpp"
#include "quarn_store/config_dir.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_zeph/logging.hpp"

namespace fs = std::filesystem;
namespace sm = quarn_zeph::seam;
namespace install_seam = quarn_installs::install_seam;
using quarn_editors::InstalledEditor;

namespace {

InstalledEditor editor(std::string version, std::string folder, std::optional<std::string> architecture) {
  InstalledEditor out;
  out.version = std::move(version);
  out.location = folder + "/Editor/Vorna";
  out.architecture = std::move(architecture);
  return out;
}

std::string shown(const std::optional<fs::path>& folder) { return folder ? folder->string() : "none"; }

}  // namespace

TEST(EditorFolderForVersion, TheWantedArchitectureElseTheOnlyInstallThatDoesNotNameTheOther) {
  const std::vector<InstalledEditor> both = {editor("6000.0.1f1", "/e/arm", "arm64"),
                                             editor("6000.0.1f1", "/e/x64", "x86_64"), editor("6000.0.2f1", "/e/2", "x86_64")};
  const std::vector<InstalledEditor> only_arm = {editor("6000.0.1f1", "/e/arm", "arm64")};
  const std::vector<InstalledEditor> only_odd = {editor("6000.0.1f1", "/e/odd", "riscv")};
  const std::vector<InstalledEditor> only_none = {editor("6000.0.1f1", "/e/none", std::nullopt)};
  const std::vector<InstalledEditor> two_odd = {editor("6000.0.1f1", "/e/a", "riscv"), editor("6000.0.1f1", "/e/b", "")};
  struct Case {
    const char* name;
    const std::vector<InstalledEditor>* editors;
    std::optional<std::string_view> architecture;
    std::string expected;
  };
  const Case cases[] = {
      {"two installs, none asked: x86_64", &both, std::nullopt, "/e/x64"},
      {"two installs, ARM64 asked", &both, "ARM64", "/e/arm"},
      {"two installs, arm64 asked", &both, "arm64", "/e/arm"},
      {"two installs, an unknown asked", &both, "riscv", "none"},
      {"one arm64 install, none asked", &only_arm, std::nullopt, "/e/arm"},
      {"one arm64 install, x86_64 asked", &only_arm, "x86_64", "none"},
      {"one install of another architecture", &only_odd, "ARM64", "/e/odd"},
      {"one install without architecture", &only_none, "X86_64", "/e/none"},
      {"several that do not match", &two_odd, std::nullopt, "none"},
      {"no install of the version", &both, std::nullopt, "none"},
  };
  for (const Case& c : cases) {
    const std::string_view version = std::string_view(c.name) == "no install of the version" ? "2020.1.1f1" : "6000.0.1f1";
    EXPECT_EQ(shown(sm::installs::choose_editor_folder(*c.editors, version, c.architecture)), c.expected) << c.name;
  }
}

class Registration : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    ::setenv("HOME", (temp / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
    ::setenv("CONFIG_PATH", (temp / "machine").c_str(), 1);
    ::unsetenv("VELTRANE_ENV_SLOT");
    fs::create_directories(temp / "home");
  }
  // A real editor folder: <folder>/Editor/Vorna, executable.
  fs::path make_editor(const std::string& name) {
    const fs::path executable = temp / "editors" / name / "Editor" / "Vorna";
    fs::create_directories(executable.parent_path());
    std::ofstream(executable) << "#!/bin/sh\n";
    fs::permissions(executable, fs::perms(0755));
    return executable;
  }
  std::string log_text() const {
    return foundation_testing::read_file(*quarn_zeph::logging::default_info_log_path());
  }
};

TEST_F(Registration, TheEditorFolderComesFromTheRealEditorList) {
  const fs::path arm = make_editor("arm");
  const fs::path x64 = make_editor("x64");
  const auto config = quarn_store::app_config_dir();
  ASSERT_TRUE(config);
  fs::create_directories(*config);
  std::ofstream(*config / "editors-v2.json")
      << R"({"schema_version":"v2","data":[{"version":"6000.0.1f1","architecture":"arm64","location":[")" << arm.string()
      << R"("]},{"version":"6000.0.1f1","architecture":"x86_64","location":[")" << x64.string() << R"("]}]})";
  EXPECT_EQ(shown(sm::installs::editor_folder_for_version("6000.0.1f1", std::nullopt)), (temp / "editors" / "x64").string());
  EXPECT_EQ(shown(sm::installs::editor_folder_for_version("6000.0.1f1", "ARM64")), (temp / "editors" / "arm").string());
  EXPECT_EQ(shown(sm::installs::editor_folder_for_version("6000.0.2f1", std::nullopt)), "none");
}

TEST(RegistrationDeathTest, AnEmptyMandatorySlotStopsTheProgramNamingItsSetter) {
  struct Case {
    const char* setter;
    void (*read)();
  };
  const Case cases[] = {
      {"install_seam::set_log", [] { install_seam::log("info", "x"); }},
      {"install_seam::set_on_shutdown", [] { install_seam::on_shutdown([] {}); }},
      {"install_seam::set_sample_online_now", [] { (void)install_seam::sample_online_now(); }},
      {"install_seam::set_installed_editor_folder_for_version",
       [] { (void)install_seam::installed_editor_folder_for_version("1", std::nullopt); }},
      {"install_seam::set_services_config", [] { (void)install_seam::services_config(); }},
      {"install_seam::set_default_install_root", [] { (void)install_seam::default_install_root(); }},
      {"install_seam::set_update_modules_file", [] { (void)install_seam::update_modules_file("/x", "m", true); }},
      {"install_seam::set_sync_located_modules", [] { (void)install_seam::sync_located_modules("/x"); }},
      {"install_seam::set_publish_module_installed", [] { install_seam::publish_module_installed("m", "1"); }},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(c.read(), std::string("^") + c.setter + " must be installed at startup\n") << c.setter;
  }
}

TEST_F(Registration, TheOptionalLaunchLogIsSkippedWhileEmpty) {
  quarn_launch::log_launch("info", "dropped without a word");
  EXPECT_FALSE(quarn_launch::seam::launch_log());
}

TEST_F(Registration, EverySlotWithAProviderIsFilledAndKeepsItsFirstProvider) {
  sm::install_auth_seam();
  sm::install_installs_seam();
  sm::install_launch_seam();
  // None of these reads stops the program: each slot holds a provider.
  install_seam::log("info", "from the installs component");
  install_seam::on_shutdown([] {});
  (void)install_seam::installed_editor_folder_for_version("6000.0.1f1", std::nullopt);
  EXPECT_EQ(install_seam::services_config().custom_download_location, std::nullopt);
  EXPECT_EQ(install_seam::default_install_root(), temp / "home" / "Vorna" / "Quarn" / "Editor");
  EXPECT_TRUE(install_seam::sync_located_modules(temp / "no-editor"));
  sm::install_editors_seam();
  // The application's shell-safety rule stands behind the editors' slot.
  EXPECT_TRUE(quarn_editors::seam::is_shell_safe("/opt/eds/6000.0.23f1 copy"));
  EXPECT_FALSE(quarn_editors::seam::is_shell_safe("/opt/eds/$(reboot)"));
  quarn_editors::seam::track("editor located", quarn_store::Json::object());
  EXPECT_TRUE(quarn_editors::seam::is_safe_version("6000.0.23f1-custom-ab12cd34"));
  EXPECT_FALSE(quarn_editors::seam::is_safe_version("6000.0.23f1\"}"));
  EXPECT_FALSE(quarn_editors::seam::is_safe_version(""));
  EXPECT_EQ(quarn_editors::seam::release_labels({"6000.0.23f1"}).error(), "cloud config has no tessivo URL");
  EXPECT_FALSE(install_seam::update_modules_file(temp / "no-editor", "android", true));
  ASSERT_TRUE(quarn_launch::seam::launch_log());
  ASSERT_TRUE(quarn_launch::seam::cloud_environment_provider());
  EXPECT_EQ(quarn_launch::seam::cloud_environment_provider()(), "production");

  // A later provider is dropped: the lines still reach the application log.
  static bool fake_called = false;
  install_seam::install({.log = [](std::string_view, std::string_view) { fake_called = true; }});
  quarn_launch::seam::install({.launch_log = [](std::string_view, std::string_view) { fake_called = true; }});
  sm::install_installs_seam();
  install_seam::log("warn", "second line");
  quarn_launch::log_launch("info", "a launch line");
  EXPECT_FALSE(fake_called);
  const std::string log = log_text();
  for (const char* expected : {R"("moduleName":"installs","msg":"from the installs component")",
                               R"("level":"warn",)", R"("moduleName":"installs","msg":"second line")",
                               R"("moduleName":"launch","msg":"a launch line")"}) {
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
  }
}

TEST(SignInRecord, TheDesktopEntryIsFlatpaksExactlyInsideFlatpak) {
  foundation_testing::TempDir temp;
  quarn_proc::set_flatpak_info_path(temp / "flatpak-info");
  EXPECT_EQ(sm::auth::desktop_entry_id(), "vornaquarn.desktop");
  (void)temp.write_file("flatpak-info", "[Application]\n");
  EXPECT_EQ(sm::auth::desktop_entry_id(), "com.vorna.VornaQuarn.desktop");
  const char* texts[] = {"dmg", "nsis", "msix", "appimage", "deb", "rpm", "tarball", "flatpak", "flatpak", "dev"};
  for (std::uint8_t kind = 0; kind < 10; ++kind) EXPECT_EQ(sm::auth::install_kind_text(kind), texts[kind]) << int(kind);
  EXPECT_EQ(sm::auth::install_kind_text(10), "");
}
