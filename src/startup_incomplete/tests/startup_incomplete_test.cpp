#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_i18n/i18n.hpp"
#include "quarn_i18n/language.hpp"
#include "quarn_zeph/logging.hpp"
#include "quarn_zeph/startup_incomplete.hpp"
#include "quarn_zeph/startup_steps.hpp"

namespace quarn_zeph::startup_incomplete {
namespace {

std::vector<std::string> lines;

void capture() {
  logging::install_verbose_hook({.enabled = [] { return true; },
                                 .write = [](std::string_view, std::string_view message) { lines.emplace_back(message); }});
}

TEST(LanguageStep, WithoutHomeOrConfigTheSessionIsDegraded) {
  capture();
  ::unsetenv("HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("LANG", "fr_FR.UTF-8", 1);
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  EXPECT_FALSE(is_incomplete());
  init_language_step("i18next.init", "i18next Initialization");
  EXPECT_TRUE(is_incomplete());
  EXPECT_EQ(lines, std::vector<std::string>{"startup incomplete [store]: the session is degraded; the banner is raised"});
  // The language still comes from the system locale.
  EXPECT_EQ(quarn_i18n::locale_code(quarn_i18n::current_locale_index()), "fr");
}

TEST(LanguageStep, AConfigurationDirectoryKeepsTheSessionWhole) {
  capture();
  foundation_testing::TempDir temp;
  ::setenv("HOME", temp.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
  init_language_step("i18next.init", "i18next Initialization");
  EXPECT_FALSE(is_incomplete());
  EXPECT_TRUE(lines.empty());
}

TEST(TextLanguage, TheLaunchArgumentWinsAndAnUnknownCodeChangesNothing) {
  foundation_testing::TempDir temp;
  ::setenv("LANG", "de_DE.UTF-8", 1);
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  main::init_text_language({"quarn", "locale", "ja_jp"}, temp.path());
  EXPECT_EQ(quarn_i18n::locale_code(quarn_i18n::current_locale_index()), "ja_jp");
  main::init_text_language({"quarn", "locale", "xx"}, temp.path());
  EXPECT_EQ(quarn_i18n::locale_code(quarn_i18n::current_locale_index()), "ja_jp");
  main::init_text_language({"quarn"}, std::nullopt);
  EXPECT_EQ(quarn_i18n::locale_code(quarn_i18n::current_locale_index()), "de");
}

}  // namespace
}  // namespace quarn_zeph::startup_incomplete
