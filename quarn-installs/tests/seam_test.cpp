#include "quarn_installs/seam.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn_installs {
namespace {

std::vector<std::string>& lines() {
  static std::vector<std::string> all;
  return all;
}

TEST(InstallSeam, TheFirstProviderStays) {
  install_seam::install({.log = [](std::string_view level, std::string_view message) {
    lines().push_back("first " + std::string(level) + " " + std::string(message));
  }});
  install_seam::install({.log = [](std::string_view, std::string_view) { lines().push_back("second"); }});
  install_seam::log("info", "hello");
  seam::log_failure("install_module", "disk full");
  ASSERT_EQ(lines().size(), 2u);
  EXPECT_EQ(lines()[0], "first info hello");
  EXPECT_EQ(lines()[1], "first error install_module failed: disk full");
}

TEST(InstallSeam, AnEmptyHoldBackSlotHoldsNothingBack) {
  EXPECT_FALSE(install_seam::agent_preview_hold("install-vorna-editor"));
  install_seam::install(
      {.agent_preview_hold = [](std::string_view action) { return action == "install-vorna-editor"; }});
  EXPECT_TRUE(install_seam::agent_preview_hold("install-vorna-editor"));
  EXPECT_FALSE(install_seam::agent_preview_hold("install-vorna-editor-module"));
}

TEST(InstallSeamDeathTest, AnEmptySlotStopsTheProgramNamingTheSetter) {
  const std::pair<void (*)(), const char*> slots[] = {
      {[] { install_seam::log("info", "x"); }, "install_seam::set_log must be installed at startup"},
      {[] { install_seam::sample_online_now(); }, "install_seam::set_sample_online_now must be installed at startup"},
      {[] { install_seam::on_shutdown([] {}); }, "install_seam::set_on_shutdown must be installed at startup"},
      {[] { install_seam::services_config(); }, "install_seam::set_services_config must be installed at startup"},
      {[] { install_seam::default_install_root(); },
       "install_seam::set_default_install_root must be installed at startup"},
      {[] { (void)install_seam::update_modules_file("/x", "m", true); },
       "install_seam::set_update_modules_file must be installed at startup"},
      {[] { (void)install_seam::sync_located_modules("/x"); },
       "install_seam::set_sync_located_modules must be installed at startup"},
      {[] { install_seam::publish_module_installed("m", "1"); },
       "install_seam::set_publish_module_installed must be installed at startup"},
      {[] { (void)install_seam::installed_editor_folder_for_version("1", std::nullopt); },
       "install_seam::set_installed_editor_folder_for_version must be installed at startup"},
  };
  for (const auto& [use, message] : slots) EXPECT_DEATH(use(), std::string("^") + message + "\n") << message;
}

}  // namespace
}  // namespace quarn_installs
