#include "quarn_launch/command_line.hpp"

#include <gtest/gtest.h>

#include "quarn_launch/seam.hpp"

namespace quarn_launch {
namespace {

using Args = std::vector<std::string>;

TEST(EditorCommandLine, OpenLinesInTheirOrder) {
  struct Case {
    std::string name;
    Args custom;
    std::string environment;
    std::optional<std::string> target;
    std::optional<std::string> token;
    Args expected;
  } cases[] = {
      {"plain", {}, "production", std::nullopt, std::nullopt,
       {"-projectpath", "/p", "-acceptSoftwareTermsForThisRunOnly", "-useQuarn", "-quarnIPC", "-cloudEnvironment",
        "production", "-quarnSessionId", "sid"}},
      {"everything", {"-batch"}, "staging", "Android", "tok",
       {"-projectpath", "/p", "-acceptSoftwareTermsForThisRunOnly", "-batch", "-useQuarn", "-quarnIPC",
        "-cloudEnvironment", "staging", "-buildTarget", "Android", "-quarnSessionId", "sid", "-accessToken", "tok"}},
      {"own environment switch wins", {"-cloudEnvironment", "dev"}, "production", std::nullopt, std::nullopt,
       {"-projectpath", "/p", "-acceptSoftwareTermsForThisRunOnly", "-cloudEnvironment", "dev", "-useQuarn",
        "-quarnIPC", "-quarnSessionId", "sid"}},
      {"other letter case is not the switch", {"-cloudenvironment", "dev"}, "production", std::nullopt, std::nullopt,
       {"-projectpath", "/p", "-acceptSoftwareTermsForThisRunOnly", "-cloudenvironment", "dev", "-useQuarn",
        "-quarnIPC", "-cloudEnvironment", "production", "-quarnSessionId", "sid"}},
      {"own build target wins, empty environment and token left out", {"-buildTarget", "iOS"}, "", "Android", "",
       {"-projectpath", "/p", "-acceptSoftwareTermsForThisRunOnly", "-buildTarget", "iOS", "-useQuarn", "-quarnIPC",
        "-quarnSessionId", "sid"}},
      {"openurl moves last", {"-openurl", "https://x/y", "-foo"}, "", std::nullopt, "tok",
       {"-projectpath", "/p", "-acceptSoftwareTermsForThisRunOnly", "-foo", "-useQuarn", "-quarnIPC",
        "-quarnSessionId", "sid", "-accessToken", "tok", "-openurl", "https://x/y"}},
      {"openurl given last takes the next switch along", {"-foo", "-openurl"}, "", std::nullopt, std::nullopt,
       {"-projectpath", "/p", "-acceptSoftwareTermsForThisRunOnly", "-foo", "-quarnIPC", "-quarnSessionId", "sid",
        "-openurl", "-useQuarn"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_editor_args("/p", c.custom, c.environment, c.target, "sid", c.token), c.expected);
  }
}

TEST(EditorCommandLine, CreateLines) {
  EXPECT_EQ(build_create_args("/p", "/t.tgz", "org", "cp", true, "", "sid", "tok"),
            (Args{"-createproject", "/p", "-cloneFromTemplate", "/t.tgz", "-cloudOrganization", "org", "-cloudProject",
                  "cp", "-vvcsRepository", "", "-cloudEnvironment", "", "-useQuarn", "-quarnIPC", "-quarnSessionId",
                  "sid", "-accessToken", "tok"}));
  EXPECT_EQ(build_create_args("/p", "/t.tgz", "org", "", true, "production", "sid", std::nullopt),
            (Args{"-createproject", "/p", "-cloneFromTemplate", "/t.tgz", "-cloudOrganization", "org",
                  "-vvcsRepository", "", "-cloudEnvironment", "production", "-useQuarn", "-quarnIPC",
                  "-quarnSessionId", "sid"}));
  EXPECT_EQ(build_create_args("/p", "/t.tgz", "org", "", false, "production", "sid", ""),
            (Args{"-createproject", "/p", "-cloneFromTemplate", "/t.tgz", "-cloudOrganization", "org", "-cloudProject",
                  "", "-cloudEnvironment", "production", "-useQuarn", "-quarnIPC", "-quarnSessionId", "sid"}));
}

TEST(EditorCommandLine, OnlyTheFirstOpenurlMoves) {
  Args args{"-openurl", "a", "-x", "-openurl", "b", "-y"};
  move_openurl_last(args);
  EXPECT_EQ(args, (Args{"-x", "-openurl", "b", "-y", "-openurl", "a"}));
  Args last{"-x", "-openurl"};
  move_openurl_last(last);
  EXPECT_EQ(last, (Args{"-x", "-openurl"}));
}

TEST(EditorCommandLine, MaskingHidesSecretsAndKeepsTheCount) {
  struct Case {
    Args input;
    Args expected;
  } cases[] = {
      {{"-projectpath", "/home/u/p", "-logFile", "-nographics", "-accessToken=abc"},
       {"-projectpath", "***", "-logFile", "-nographics", "-accessToken=***"}},
      {{"--Project-Path=/home/u/p"}, {"--Project-Path=***"}},
      {{"password", "-notAValue"}, {"password", "***"}},
      {{"-password"}, {"-password"}},
      {{"-logFile", ""}, {"-logFile", "***"}},
      {{"-quarnSessionId", "sid", "-accessToken", "tok"}, {"-quarnSessionId", "***", "-accessToken", "***"}},
      {{"-androidKeystorePass", "x", "-ANDROID-KEY-ALIAS-PASS", "y"}, {"-androidKeystorePass", "***",
                                                                        "-ANDROID-KEY-ALIAS-PASS", "***"}},
      {{"-accessto\xE2\x84\xAA" "en", "t"}, {"-accessto\xE2\x84\xAA" "en", "***"}},  // Kelvin sign lowers to k
      {{"-openurl", "https://host/path?token=1#frag"}, {"-openurl", "https://host/path?***#***"}},
      {{"-openurl=com.vorna.editor://x#only"}, {"-openurl=com.vorna.editor://x#***"}},
      {{"vorna://open?x"}, {"vorna://open?***"}},
      {{"C:\\dir?x"}, {"C:\\dir?x"}},
      {{"1http://h?x"}, {"1http://h?x"}},
      {{"https://host/plain"}, {"https://host/plain"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    const Args masked = redact_editor_args(c.input);
    EXPECT_EQ(masked, c.expected);
    EXPECT_EQ(masked.size(), c.input.size());
  }
}

TEST(EditorCommandLine, DisplayNames) {
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"/opt/editors/2023.1.0f1/Editor/Vorna", "Vorna"}, {"Vorna", "Vorna"}, {"/opt/Editor/", "Editor"},
      {"/opt/Editor/..", "***"},  {"/", "***"},  {"", "***"}, {"/opt/Ed\xFFitor", "Ed\xEF\xBF\xBDitor"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_display_name(c.path), c.expected) << c.path;
}

TEST(EditorCommandLine, CloudEnvironmentDefaultsToProduction) {
  EXPECT_EQ(cloud_environment(), "production");
  seam::install({.cloud_environment_provider = [] { return std::string("staging"); }});
  EXPECT_EQ(cloud_environment(), "staging");
}

}  // namespace
}  // namespace quarn_launch
