#include "quarn_installs/tools.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "test_support.hpp"

namespace quarn_installs {
namespace {

// The probe reads HOME, PATH and the current folder: it runs in a child of
// this program with the environment and folder of each case and prints what
// it found.
TEST(ToolProbeChild, PrintsTheProbe) {
  if (std::getenv("QUARN_TOOL_PROBE_CHILD") == nullptr) GTEST_SKIP() << "started by ToolProbe cases";
  const auto found = find_vscode();
  std::printf("found=%s\n", found ? found->c_str() : "(none)");
  std::printf("tools=%zu\n", detect_tools().tool_ids.size());
}

bool system_has_vscode() {
  for (const char* place : {"/usr/bin/code", "/usr/share/code/bin/code", "/snap/bin/code", "/usr/bin/code-insiders"}) {
    if (std::filesystem::exists(place)) return true;
  }
  return false;
}

struct ProbeCase {
  std::string_view name;
  std::vector<std::string_view> folders;  // made under the case's folder
  std::vector<std::string_view> files;
  std::optional<std::string> home;        // relative to the case's folder unless empty
  std::optional<std::string> path;        // elements relative to the case's folder; "" stays empty
  std::string found;                      // relative to the case's folder, "code" or "(none)"
};

TEST(ToolProbe, CandidatesInOrder) {
  if (system_has_vscode()) GTEST_SKIP() << "this machine has Visual Studio Code at a fixed place";
  const ProbeCase cases[] = {
      {"a folder at HOME's fixed place counts", {"home/.local/bin/code"}, {"bin/code"}, "home", "bin",
       "home/.local/bin/code"},
      {"HOME empty adds no candidate", {"home/.local/bin/code"}, {}, "", "none", "(none)"},
      {"a regular file on PATH", {"home"}, {"one/other", "two/code"}, "home", "one:two", "two/code"},
      {"a folder named code on PATH does not count", {"home", "one/code"}, {"two/code"}, "home", "one:two",
       "two/code"},
      {"an empty PATH element is the current folder", {"home"}, {"work/code"}, "home", ":nowhere", "code"},
      {"no PATH", {"home"}, {"work/code"}, "home", std::nullopt, "(none)"},
      {"nothing anywhere", {"home"}, {}, "home", "one:two", "(none)"},
  };
  for (const auto& c : cases) {
    foundation_testing::TempDir root;
    for (auto folder : c.folders) std::filesystem::create_directories(root / folder);
    for (auto file : c.files) root.write_file(file, "#!/bin/sh\n");
    std::filesystem::create_directories(root / "work");
    std::vector<std::string> environment = {"QUARN_TOOL_PROBE_CHILD=1"};
    if (c.home) environment.push_back("HOME=" + (c.home->empty() ? std::string() : (root / *c.home).string()));
    if (c.path) {
      std::string path;
      std::string_view rest = *c.path;
      for (bool first = true;; first = false) {
        const auto colon = rest.find(':');
        const auto element = rest.substr(0, colon);
        if (!first) path += ':';
        if (!element.empty()) path += (root / element).string();
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
      environment.push_back("PATH=" + path);
    }
    const auto result = foundation_testing::run_child({.argv = {foundation_testing::self_executable(),
                                                                "--gtest_filter=ToolProbeChild.PrintsTheProbe"},
                                                       .environment = environment,
                                                       .working_directory = (root / "work").string()});
    ASSERT_TRUE(result.exited_with(0)) << c.name << result.out << result.err;
    const std::string expected = c.found == "(none)" || c.found == "code" ? c.found : (root / c.found).string();
    EXPECT_NE(result.out.find("found=" + expected + "\n"), std::string::npos) << c.name << "\n" << result.out;
    EXPECT_NE(result.out.find(c.found == "(none)" ? "tools=0" : "tools=1"), std::string::npos) << c.name;
  }
}

TEST(ToolProbe, PresentModulesAreTheToolsFound) {
  EXPECT_TRUE(present_module_ids({}, {}).empty());
  quarn_releases_core::model::Module module;
  module.id = "android";
  EXPECT_EQ(present_module_ids({{"visualstudiocode"}}, {module}), std::set<std::string>{"visualstudiocode"});
}

// Set once per process: the machine-wide document of the services slot.
quarn_store::Json& machine_document() {
  static quarn_store::Json document;
  return document;
}

TEST(ToolProbe, TheMachinePolicyCanDisableTheVisualStudioDownload) {
  foundation_testing::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  quarn_installs::install_seam::install({.services_config = [] {
    quarn_cloud_config::ServicesConfig config;
    config.document = machine_document();
    return config;
  }});
  EXPECT_FALSE(visual_studio_download_disabled());
  const auto config = installs_test::config_dir(home.path());
  std::filesystem::create_directories(config);
  ASSERT_TRUE(quarn_store::write_document(config, "quarnConfig",
                                          *quarn_store::parse_json(R"({"quarnDisableVisualStudioDownload": true})")));
  EXPECT_TRUE(visual_studio_download_disabled());
  machine_document() = *quarn_store::parse_json(R"({"quarnDisableVisualStudioDownload": false})");
  EXPECT_FALSE(visual_studio_download_disabled());
}

}  // namespace
}  // namespace quarn_installs
