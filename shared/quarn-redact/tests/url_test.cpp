#include "quarn_redact/url.hpp"

#include <gtest/gtest.h>

namespace quarn_redact::url {
namespace {

TEST(RedactUserinfo, ReplacesUserInformationOfEveryUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"GET http://bob:s3cret@proxy:3128/x failed", "GET http://[redacted]@proxy:3128/x failed"},
      {"https://token@github.com and ftp://a:b@c", "https://[redacted]@github.com and ftp://[redacted]@c"},
      {"http://u:p@a@host/path@x", "http://[redacted]@host/path@x"},
      {"https://host/path?user=a@b", "https://host/path?user=a@b"},
      {"https://host?mail=a@b/x", "https://[redacted]@b/x"},
      {"http://user@host http://plain", "http://[redacted]@host http://plain"},
      {"no url here @ all", "no url here @ all"},
      {"://@", "://[redacted]@"},
      {"http://a\xC2\xA0@b", "http://a\xC2\xA0@b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_userinfo(in), out) << in;
}

}  // namespace
}  // namespace quarn_redact::url
