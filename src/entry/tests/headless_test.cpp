#include <gtest/gtest.h>

#include "quarn_child.hpp"

namespace {

const std::string kInstallBlock =
    "Install: https://docs.vorna3d.com/cli/install\n"
    "  macOS/Linux: curl -fsSL https://cli.vorna3d.com/install.sh | bash\n"
    "  Windows:     powershell -ExecutionPolicy Bypass -c \"irm https://cli.vorna3d.com/install.ps1 | iex\"\n";

}  // namespace

TEST(Headless, PointsEveryCommandAtTheStandaloneTool) {
  QuarnHome home;
  const std::string help =
      "The native Vorna Quarn no longer runs these headless commands.\n"
      "These Quarn headless commands are replaced by the standalone Vorna CLI:\n"
      "\n"
      "  Quarn command (-- --headless)   Vorna CLI\n"
      "  editors, e                    vorna editors\n"
      "  install-path, ip              vorna install-path\n"
      "  install, i                    vorna install\n"
      "  install-modules, im           vorna install-modules\n"
      "\n"
      "Run 'vorna <command> --help' for the options of each.\n"
      "\n" + kInstallBlock;
  struct Case { std::vector<std::string> arguments; std::string out; int status; };
  const Case cases[] = {
      {{"--", "--headless"}, help, 0},
      {{"--headless", "h"}, help, 0},
      {{"--headless=ip"},
       "'install-path' is not supported by the native Vorna Quarn.\nUse the standalone Vorna CLI instead: "
       "vorna install-path\n\n" + kInstallBlock,
       1},
      {{"--", "--headless", "Editors"},
       "Failed to execute the command due the following, please see '-- --headless help' for assistance.\n"
       "Error: 'Editors' is not a Quarn command.\n",
       1},
      {{"--headless", "ed\x1b\titors"},
       "Failed to execute the command due the following, please see '-- --headless help' for assistance.\n"
       "Error: 'editors' is not a Quarn command.\n",
       1},
  };
  for (const Case& c : cases) {
    const auto result = home.run(c.arguments);
    EXPECT_TRUE(result.exited_with(c.status)) << c.arguments.back();
    EXPECT_EQ(result.out, c.out) << c.arguments.back();
    EXPECT_EQ(result.err, "") << "standard output is no terminal here, so no notice";
  }
  EXPECT_FALSE(std::filesystem::exists(home.config_dir() / "logs" / "info-log.json"));
}

TEST(Headless, NoticeFollowsTheTerminalAndTheTwoVariables) {
  // `script` gives the child a terminal as standard output.
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "util-linux script is not installed";
  QuarnHome home;
  struct Case { std::vector<std::string> env; bool notice; };
  const Case cases[] = {
      {{}, true},
      {{"CI=true"}, false},
      {{"VORNA_QUARN_CLI_NO_DEPRECATION_WARNING=1"}, false},
      {{"VORNA_QUARN_CLI_NO_DEPRECATION_WARNING=yes"}, true},
  };
  for (const Case& c : cases) {
    const auto result = foundation_testing::run_child(
        {.argv = {"script", "-qec", std::string(QUARN_BINARY) + " --headless help 2>&1", "/dev/null"},
         .environment = home.environment(c.env)});
    EXPECT_EQ(result.out.find("WARNING: The Vorna Quarn headless CLI (-- --headless) is deprecated") !=
                  std::string::npos,
              c.notice)
        << (c.env.empty() ? "" : c.env[0]);
  }
}
