#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quarn_redact/pii.hpp"

namespace quarn_redact::pii {
namespace {

struct HomeCase {
  std::optional<std::string> home;
  std::string text;
  std::string expected;
};

TEST(RedactHomeDirectory, ReplacesTheHomeOnlyWhereItStandsAsAPath) {
  const HomeCase cases[] = {
      {"/home/ann/", "open /home/ann/p/x.json", "open ~/p/x.json"},
      {"/home/ann", "cd /home/ann", "cd ~"},
      {"/home/ann", "/home/ann: denied", "~: denied"},
      {"/home/ann", "/home/ann and more", "~ and more"},
      {"/home/ann", "\"/home/ann\"", "\"~\""},
      // a longer user name, a backup beside the home, a non-ASCII letter
      {"/home/ann", "/home/anna /home/ann.bak /home/ann_x /home/ann-2 /home/ann1",
       "/home/anna /home/ann.bak /home/ann_x /home/ann-2 /home/ann1"},
      {"/home/ann", "/home/annë/x", "/home/annë/x"},
      // the character before an occurrence is never looked at
      {"/home/ann", "/home/anna/home/ann/", "/home/anna~/"},
      {"/home/ann", "/home/anna /home/ann/", "/home/anna ~/"},
      // Windows-style homes: a longer folder with spaces survives, the
      // escaped form is replaced too
      {"C:\\Users\\Ann", "C:\\Users\\Ann Lee\\x", "C:\\Users\\Ann Lee\\x"},
      {"C:\\Users\\Ann", "C:\\Users\\Ann is here", "~ is here"},
      {"C:\\Users\\Ann\\", "{\"p\":\"C:\\\\Users\\\\Ann\\\\x\"}", "{\"p\":\"~\\\\x\"}"},
      // nothing to replace with
      {std::nullopt, "/home/ann/x", "/home/ann/x"},
      {"/", "/x", "/x"},
      {"//", "//x", "//x"},
      {"C:\\", "C:\\x", "C:\\x"},
      {"/home/ann", "", ""},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> home;
    if (c.home) home = *c.home;
    EXPECT_EQ(redact_home_directory(c.text, home), c.expected) << c.text;
  }
}

TEST(RedactHomeDirectory, PathOccurrencesWithoutWindowsRuleReplaceBeforeASpace) {
  EXPECT_EQ(replace_path_occurrences("/h/a b/", "/h/a", false), "~ b/");
  EXPECT_EQ(replace_path_occurrences("/h/a b/", "/h/a", true), "/h/a b/");
  EXPECT_EQ(replace_path_occurrences("x", "", false), "x");
}

}  // namespace
}  // namespace quarn_redact::pii
