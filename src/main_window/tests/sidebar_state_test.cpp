#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation_testing/child_process.hpp"
#include "quarn_testing/config_home.hpp"
#include "quarn_zeph/main_window.hpp"

namespace quarn_zeph::main_window {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;

class SidebarState : public quarn_testing::ConfigHomeTest {
 protected:
  fs::path file() const { return config() / "quarn-zeph-sidebar-state.json"; }
};

TEST_F(SidebarState, FileGrammar) {
  EXPECT_FALSE(load_sidebar_state());  // no file
  const std::pair<std::string, bool> cases[] = {
      {R"({"collapsed":true})", true},
      {"{\"collapsed\":true}\n", true},
      {R"( { "other": [1], "collapsed" : true } )", true},
      {R"({"collapsed":false})", false},
      {"{}", false},
      {R"({"other":true})", false},
      {R"({"collapsed":1})", false},
      {R"({"collapsed":true,"collapsed":true})", false},
      {R"({"collapsed":true}x)", false},
      {R"([true])", false},
      {"{\"collapsed\":true", false},
      {"{\"collapsed\":true}\xFF", false},
      {std::string("{\"collapsed\":true}\0", 19), false},
      {"", false},
  };
  for (const auto& [content, collapsed] : cases) {
    temp.write_file("vornaquarn/quarn-zeph-sidebar-state.json", content);
    EXPECT_EQ(load_sidebar_state(), collapsed) << content;
  }
  save_sidebar_state(true);
  EXPECT_EQ(read_file(file()), R"({"collapsed":true})");
  EXPECT_TRUE(load_sidebar_state());
  save_sidebar_state(false);
  EXPECT_EQ(read_file(file()), R"({"collapsed":false})");
}

TEST_F(SidebarState, NoConfigurationDirectory) {
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  save_sidebar_state(true);
  EXPECT_FALSE(load_sidebar_state());
  EXPECT_FALSE(fs::exists(file()));
}

// A writer killed at any moment leaves the old or the new file, whole.
TEST_F(SidebarState, AWriterKilledMidWayLeavesAWholeFile) {
  for (int round = 0; round < 8; ++round) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    environment.emplace_back("SIDEBAR_WRITER=1");
    foundation_testing::BackgroundChild writer(
        {.argv = {foundation_testing::self_executable(), "--gtest_filter=SidebarStateChild.WriteForever"},
         .environment = environment});
    while (!fs::exists(file()) && writer.running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
    writer.signal(SIGKILL);
    (void)writer.wait(std::chrono::seconds(10));
    const std::string content = read_file(file());
    EXPECT_TRUE(content == R"({"collapsed":true})" || content == R"({"collapsed":false})") << content;
  }
}

TEST(SidebarStateChild, WriteForever) {
  if (std::getenv("SIDEBAR_WRITER") == nullptr) GTEST_SKIP() << "helper case: runs only inside another test";
  for (bool collapsed = true;; collapsed = !collapsed) save_sidebar_state(collapsed);
}

}  // namespace
}  // namespace quarn_zeph::main_window
