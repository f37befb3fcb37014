#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_zeph/logging.hpp"
#include "quarn_zeph/tray.hpp"

namespace quarn_zeph::tray {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::mutex lines_mutex;
std::vector<std::string> lines;

class Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp / "bin");
    ::setenv("PATH", (temp / "bin").c_str(), 1);
    ::setenv("HOME", (temp / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
    logging::install_verbose_hook({.enabled = [] { return true; },
                                   .write = [](std::string_view, std::string_view message) {
                                     std::lock_guard lock(lines_mutex);
                                     lines.emplace_back(message);
                                   }});
  }
  void fake(const std::string& program, const std::string& body) {
    const fs::path path = temp / "bin" / program;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms(0755));
  }
  std::vector<std::string> logged() {
    std::lock_guard lock(lines_mutex);
    return lines;
  }
  foundation_testing::TempDir temp;
};

TEST_F(Tray, ALinkWithoutABrowserShowsTheBrowserDialog) {
  // No xdg-open on PATH; a zenity that records its title.
  fake("zenity", "printf '%s\\n' \"$@\" > \"" + (temp / "zenity.args").string() + "\"");
  open_url_and_report("https://example.invalid/page");
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_TRUE(logged()[0].starts_with("open url failed: ")) << logged()[0];
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (!fs::exists(temp / "zenity.args") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_NE(foundation_testing::read_file(temp / "zenity.args").find("--text=common:SET_DEFAULT_BROWSER_ERROR"),
            std::string::npos);
}

TEST_F(Tray, AnOpenedLinkSaysNothing) {
  fake("xdg-open", "exit 0");
  open_url_and_report("https://example.invalid/page");
  EXPECT_TRUE(logged().empty());
}

TEST_F(Tray, RevealingAMissingLogFails) {
  reveal_log_folder();
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_TRUE(logged()[0].starts_with("reveal log folder in file manager failed: ")) << logged()[0];
}

TEST_F(Tray, ProxyDiagnosisReportsItsFailure) {
  diagnose_proxy();
  EXPECT_EQ(logged(), std::vector<std::string>{"diagnose-proxy failed: the proxy diagnosis is not available yet"});
}

}  // namespace
}  // namespace quarn_zeph::tray
