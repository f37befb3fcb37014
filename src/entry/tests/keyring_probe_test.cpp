#include <gtest/gtest.h>

#include "quarn_child.hpp"

TEST(KeyringProbe, FirstArgumentAnswersTheProbeAndTouchesNothing) {
  QuarnHome home;
  struct Case { std::vector<std::string> arguments; };
  const Case cases[] = {
      {{"--internal-keyutils-ring-probe"}},
      {{"--internal-keyutils-ring-probe", "x", "svc", "acct"}},
      {{"--internal-keyutils-ring-probe", "-3", "svc", "quarn-never-stored-account", "--bogus", "--help"}},
      {{"--internal-keyutils-ring-probe", "99999999999999999999", "a", "b"}},
  };
  for (const Case& c : cases) {
    const auto result = home.run(c.arguments, {"QUARN_ZEPH_LOG=1"});
    EXPECT_TRUE(result.exited_with(0)) << c.arguments.size();
    EXPECT_EQ(result.out, "absent\n");
    EXPECT_EQ(result.err, "");
  }
  EXPECT_FALSE(std::filesystem::exists(home.config_dir())) << "no configuration directory, no log";
}

TEST(KeyringProbe, ElsewhereOnTheLineTheGateJudgesIt) {
  QuarnHome home;
  const auto result = home.run({"--version", "--internal-keyutils-ring-probe"});
  EXPECT_TRUE(result.exited_with(0));
  EXPECT_EQ(result.out, "Vorna Quarn 4.0.3 (3f2e5a7)\n");
  const auto unknown = home.run({"--silent", "--internal-keyutils-ring-probe"});
  EXPECT_TRUE(unknown.exited_with(2));
  EXPECT_TRUE(unknown.err.starts_with("Unknown flag '--internal-keyutils-ring-probe'\n\n"));
}
