#include <gtest/gtest.h>

#include "quarn_zeph/argv_gate.hpp"

using quarn_zeph::Args;
namespace gate = quarn_zeph::argv_gate;
namespace qm = quarn_zeph::main;

TEST(FindScreenArg, FindsTheFirstPositional) {
  struct Case { Args arguments; std::optional<std::size_t> index; };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"installs"}, 0},
      {{"--silent", "installs"}, 1},
      {{"--projectPath", "/p", "installs"}, 2},
      {{"--projectPath=/p", "installs"}, 1},
      {{"--projectPath", "-x", "installs"}, std::nullopt},  // "-x" is an unknown name
      {{"--inspect", "9229", "installs"}, 2},
      {{"--inspect", "settings"}, 1},
      {{"--inspect", "doctor"}, 1},
      {{"--headless", "x"}, std::nullopt},
      {{"--headless=x", "installs"}, std::nullopt},
      {{"--", "installs"}, std::nullopt},
      {{"vornaquarn://login", "installs"}, std::nullopt},
      {{"--bogus", "installs"}, std::nullopt},
      {{"-", "--json", "-psn_1_2", "installs"}, 3},
      {{"", "installs"}, 0},
      {{"--projectPath", "vornaquarn://x"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gate::find_screen_arg(c.arguments), c.index) << (c.arguments.empty() ? "" : c.arguments[0]);
  }
}

TEST(ParseOpenPage, MapsOnlyExactLowerCaseNames) {
  struct Case { Args arguments; int page; };
  const Case cases[] = {
      {{"projects"}, 0}, {{"installs"}, 1}, {{"templates"}, 2}, {{"plugins"}, 3}, {{"settings"}, 4},
      {{"Settings"}, 255}, {{"clock", "installs"}, 255}, {{}, 255}, {{"--silent", "plugins"}, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(gate::parse_open_page(c.arguments), c.page);
}

TEST(IsOptionValue, LooksOnlyAtTheArgumentBefore) {
  const Args arguments = {"quarn", "--projectPath", "doctor", "--theme=x", "doctor", "-l", "doctor", "--headless",
                          "doctor"};
  struct Case { std::size_t index; bool value; };
  const Case cases[] = {{0, false}, {1, false}, {2, true}, {4, false}, {6, true}, {8, false}, {9, false}};
  for (const Case& c : cases) EXPECT_EQ(qm::is_option_value(arguments, arguments.size(), c.index), c.value) << c.index;
  EXPECT_FALSE(qm::is_option_value({"q", "x"}, 2, 1));
}

TEST(ParseDoctorCli, FindsTheCommandAndItsFlagsAnywhere) {
  using quarn_zeph::doctor::DoctorFlags;
  struct Case { Args arguments; std::optional<DoctorFlags> flags; };
  const Case cases[] = {
      {{"q", "doctor"}, DoctorFlags{}},
      {{"q", "--json", "doctor", "--no-auth-check"}, DoctorFlags{true, false, true}},
      {{"q", "doctor", "--check-network"}, DoctorFlags{false, true, false}},
      {{"q", "--projectPath", "doctor"}, std::nullopt},
      {{"q", "--projectPath", "doctor", "doctor"}, DoctorFlags{}},
      {{"q", "--headless", "doctor"}, DoctorFlags{}},
      {{"doctor"}, std::nullopt},
      {{"q", "--json"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(quarn_zeph::doctor::parse_doctor_cli(c.arguments, c.arguments.size()), c.flags);
}

TEST(FindHeadlessCommand, ReadsTheFormsAndTheSeparator) {
  using qm::HeadlessRequest;
  struct Case { Args arguments; std::optional<HeadlessRequest> request; };
  const Case cases[] = {
      {{"q"}, std::nullopt},
      {{"q", "--headless"}, HeadlessRequest{}},
      {{"q", "--headless", "--bogus"}, HeadlessRequest{"--bogus"}},
      {{"q", "--headless=ip"}, HeadlessRequest{"ip"}},
      {{"q", "--headless="}, HeadlessRequest{""}},
      {{"q", "--headlessx"}, std::nullopt},
      {{"q", "--headless", "a", "--", "--headless", "b"}, HeadlessRequest{"b"}},
      {{"q", "--", "x"}, std::nullopt},
      {{"q", "--headless", "--"}, std::nullopt},
      {{"q", "--headless", "e", "--"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qm::find_headless_command(c.arguments, c.arguments.size()), c.request) << c.arguments.back();
  }
}

TEST(SanitizeForTerminal, DropsControlsAndKeeps128Characters) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"a\tb\nc\x1b[0m\x7f", "abc[0m"},
      {"x\xC2\x85y\xC2\xA0z", "xy\xC2\xA0z"},
      {std::string(130, 'a'), std::string(128, 'a')},
      {std::string(127, 'a') + "\xC3\xA9\xC3\xA9", std::string(127, 'a') + "\xC3\xA9"},
      {"bad\xFF", "bad\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(qm::sanitize_for_terminal(c.in), c.out);
}

TEST(LaunchArgs, EndAtTheFirstLink) {
  struct Case { Args arguments; std::size_t kept; };
  const Case cases[] = {
      {{"q", "a", "b"}, 3},
      {{"q", "--url=VORNAQUARN:x", "b"}, 2},
      {{"q", "vornaquarn://open", "--bogus"}, 2},
      {{"q", "com.vorna3d.zanth:vpmpackage/p", "b"}, 2},
      {{"q", "com.vorna3d.zanth:bogus/p", "b"}, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(quarn_zeph::launch_args_from(c.arguments).size(), c.kept);
}
