#include "quarn_releases/urls.hpp"

#include <gtest/gtest.h>

#include "quarn_releases/cdn.hpp"

namespace quarn_releases {
namespace {

TEST(ReleaseUrls, LocalPathsOfFileUrls) {
  EXPECT_EQ(file_url_to_path("file:///tmp/a%20b.zip"), "/tmp/a b.zip");
  EXPECT_EQ(file_url_to_path("file://localhost/tmp/x"), "/tmp/x");
  for (const char* refused : {"file://host/tmp/x", "file://127.0.0.1/tmp/x", "file:relative", "file:///a%2", "file:///a%zz",
                              "file:///a%00b"})
    EXPECT_FALSE(file_url_to_path(refused)) << refused;
}

// The one parser's normalised text: what callers continue with.
TEST(ReleaseUrls, ParsedUrlsAreNormalised) {
  const struct {
    const char* text;
    const char* normalised;
  } cases[] = {
      {"HTTPS://Download.Vorna3D.com/a/b", "https://download.vorna3d.com/a/b"},
      {"https://download.vorna3d.com:443/x", "https://download.vorna3d.com/x"},
      {"http://example.com:80/", "http://example.com/"},
      {"https://example.com:8443/x", "https://example.com:8443/x"},
      {"https://example.com", "https://example.com/"},
      {"https://example.com/a/./b/../c", "https://example.com/a/c"},
      {"https://example.com/a/%2e%2E/c", "https://example.com/c"},
      {"https://example.com/a/..", "https://example.com/"},
      {"https://b\xC3\xBC" "cher.example/x", "https://xn--bcher-kva.example/x"},
      {"https://0x7f.1/x", "https://127.0.0.1/x"},
      {"  https://example.com/a b?q=1#f  ", "https://example.com/a%20b?q=1#f"},
      {"https://user:pw@example.com/", "https://user:pw@example.com/"},
      {"file://LOCALHOST/tmp/x.json", "file:///tmp/x.json"},
      {"file:///tmp/a/../b.json", "file:///tmp/b.json"},
      {"https://[::1]:8443/", "https://[::1]:8443/"},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->serialize(), c.normalised) << c.text;
  }
  for (const char* invalid : {"no url", "https://", "https://exa mple.com/", "https://a:99999/", "https://1.2.3.256/",
                              "://x", "https://a:b:c@:1/"}) {
    EXPECT_FALSE(parse_url(invalid)) << invalid;
  }
}

TEST(ReleaseUrls, ReferencesResolveAgainstTheirBase) {
  const auto base = *parse_url("https://a.example/dir/page?x=1#top");
  const struct {
    const char* reference;
    const char* resolved;
  } cases[] = {
      {"next", "https://a.example/dir/next"},
      {"../up", "https://a.example/up"},
      {"/root", "https://a.example/root"},
      {"//b.example/p", "https://b.example/p"},
      {"?y=2", "https://a.example/dir/page?y=2"},
      {"#frag", "https://a.example/dir/page?x=1#frag"},
      {"http://c.example/", "http://c.example/"},
  };
  for (const auto& c : cases) {
    const auto url = resolve_url(base, c.reference);
    ASSERT_TRUE(url) << c.reference;
    EXPECT_EQ(url->serialize(), c.resolved) << c.reference;
  }
}

TEST(ReleaseCache, NewestEntryOfVersionAndArchitecture) {
  Release release;
  release.version = "2022.3.5f1";
  cache_releases("rev1", {{"X86_64", release}});
  release.stream = "LTS";
  cache_releases("rev2", {{"X86_64", release}});
  const auto cached = cached_release("2022.3.5f1", "x86_64");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->revision, "rev2");
  EXPECT_EQ(cached->release.stream, "LTS");
  EXPECT_FALSE(cached_release("2022.3.5f1", "ARM64"));
  EXPECT_TRUE(resolve_release("base", "2022.3.5f1", "rev2", "X86_64", true));
  EXPECT_FALSE(resolve_release("base", "2022.3.5f1", "rev1", "X86_64", true));
}

}  // namespace
}  // namespace quarn_releases
