#include <gtest/gtest.h>

#include <cstdlib>

#include "quarn_zeph/deeplink.hpp"

namespace dl = quarn_zeph::deeplink;

TEST(RedactQueryPair, SensitivePairsAreHiddenAndPlainOnesKept) {
  ::setenv("HOME", "/home/devuser", 1);
  const struct {
    const char* pair;
    const char* shown;
  } cases[] = {
      {"version=6000.0.23f1", "version=6000.0.23f1"},
      {"flag", "flag"},
      {"code=abc", "code=REDACTED_FOR_SECURITY"},
      {"session_state=xyz", "session_state=REDACTED_FOR_SECURITY"},
      {"co%64e=abc", "co%64e=REDACTED_FOR_SECURITY"},
      {"manifest=file%3A%2F%2F%2Fhome%2Fdevuser%2Fbuilds%2Frelease.json", "manifest=file:~/builds/release.json"},
      {"manifest=file:///home/other/builds/release.json", "manifest=file:/home/<user>/builds/release.json"},
      {"manifest=https://download.vorna3d.com/x/release.json", "manifest=https://download.vorna3d.com/x/release.json"},
      {"proxy=user:secret@host", "proxy=[redacted]"},
      {"proxy=user%3Asecret%40host", "proxy=[redacted]"},
      {"user:pw@host", "[redacted]"},
      {"user:pw@h=1", "[redacted]"},
      {"u:p@x", "[redacted]"},
      {"m=https://user:pw@host/x", "[redacted]"},
      {"m=%25252525252541", "m=[redacted]"},
  };
  for (const auto& c : cases) EXPECT_EQ(dl::redact_query_pair(c.pair), c.shown) << c.pair;
}

TEST(RedactQueryPair, DecodedVariants) {
  EXPECT_EQ(dl::form_decode("a+b%20c%zz%FF"), "a b c%zz\xEF\xBF\xBD");
  EXPECT_TRUE(dl::looks_sensitive("a:b@c"));
  EXPECT_FALSE(dl::looks_sensitive("a:b@"));
  EXPECT_FALSE(dl::looks_sensitive("/a:b@c"));
  EXPECT_TRUE(dl::looks_sensitive("a%3Ab%40c"));
  EXPECT_TRUE(dl::is_sensitive_key("user:pw@host"));
  EXPECT_FALSE(dl::is_sensitive_key("version"));
  EXPECT_TRUE(dl::is_sensitive_pair("u=https://a:b@h/"));
  EXPECT_FALSE(dl::is_sensitive_pair("u=https://h/"));
}
