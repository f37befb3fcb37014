#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/private_bus.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_proc/flatpak.hpp"
#include "quarn_zeph/logging.hpp"
#include "quarn_zeph/taskbar.hpp"

namespace quarn_zeph::taskbar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::mutex lines_mutex;
std::vector<std::string> verbose_lines;

class Taskbar : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", temp.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
    logging::install_verbose_hook({.enabled = [] { return true; },
                                   .write = [](std::string_view, std::string_view message) {
                                     std::lock_guard lock(lines_mutex);
                                     verbose_lines.emplace_back(message);
                                   }});
  }
  // Every record of the application log so far.
  std::string log_text() const {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(temp.path()))
      if (entry.path().filename() == "info-log.json") text += foundation_testing::read_file(entry.path());
    return text;
  }
  foundation_testing::TempDir temp;
};

TEST_F(Taskbar, TheUpdateSignalCarriesTheApplicationAndItsProperties) {
  foundation_testing::PrivateBus bus;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  foundation_testing::BackgroundChild monitor(
      {.argv = {"dbus-monitor", "--session", "type='signal',interface='com.canonical.Unity.LauncherEntry'"}});
  std::this_thread::sleep_for(500ms);  // the monitor subscribes
  update_launcher_entry("taskbar progress", {{"progress", 0.25}, {"progress-visible", true}});
  update_launcher_entry("dock badge", {{"count", std::int64_t{3}}, {"count-visible", true}});
  std::this_thread::sleep_for(300ms);
  monitor.signal(SIGTERM);
  const auto seen = monitor.wait(2s);
  EXPECT_NE(seen.out.find("path=/com/canonical/unity/launcherentry; interface=com.canonical.Unity.LauncherEntry; "
                          "member=Update"),
            std::string::npos)
      << seen.out;
  EXPECT_NE(seen.out.find("string \"application://vornaquarn.desktop\""), std::string::npos);
  EXPECT_NE(seen.out.find("string \"progress\"\n         variant             double 0.25"), std::string::npos)
      << seen.out;
  EXPECT_NE(seen.out.find("string \"count\"\n         variant             int64 3"), std::string::npos);
  EXPECT_NE(seen.out.find("string \"count-visible\"\n         variant             boolean true"), std::string::npos);
  EXPECT_EQ(log_text().find("\"warn\""), std::string::npos);
}

TEST_F(Taskbar, WithoutASessionBusOneWarningThenInformationalLines) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quarn-test-bus", 1);
  update_launcher_entry("taskbar progress", {{"progress", 0.5}});
  update_launcher_entry("dock badge", {{"count", std::int64_t{1}}});
  update_launcher_entry("dock badge", {{"count", std::int64_t{2}}});
  const std::string log = log_text();
  std::size_t warnings = 0;
  for (std::size_t at = log.find("\"warn\""); at != std::string::npos; at = log.find("\"warn\"", at + 1)) ++warnings;
  EXPECT_EQ(warnings, 1u) << log;
  EXPECT_NE(log.find("taskbar progress: no session bus, badge/progress skipped (retried on the next update): "),
            std::string::npos)
      << log;
  std::lock_guard lock(lines_mutex);
  ASSERT_EQ(verbose_lines.size(), 2u);
  EXPECT_TRUE(verbose_lines[0].starts_with("dock badge: no session bus, badge/progress skipped")) << verbose_lines[0];
}

TEST_F(Taskbar, InsideAFlatpakTheUriNamesItsDesktopEntry) {
  // The flag is decided once per process; this case's process is a sandbox.
  (void)temp.write_file("flatpak-info", "[Application]\n");
  quarn_proc::set_flatpak_info_path(temp / "flatpak-info");
  EXPECT_EQ(application_uri(), "application://com.vorna.VornaQuarn.desktop");
}

}  // namespace
}  // namespace quarn_zeph::taskbar
