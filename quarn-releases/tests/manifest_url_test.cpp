#include "quarn_releases/manifest_url.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quarn_releases::manifest_url {
namespace {

constexpr const char* kBuild = "https://builds.vorna3d.com/0123abcd-00ff-4a4A-bbbb-0123456789ab/";

std::string outcome(const Checked& checked) {
  return checked ? "accepted" : std::string(reason_token(checked.error()));
}

TEST(ManifestUrlRules, RemoteRuleInBothModes) {
  const struct {
    std::string text;
    const char* strict;
    const char* loose;
  } cases[] = {
      {"not a url", "invalid-url", "invalid-url"},
      {"http://download.vorna3d.com/x", "insecure-scheme", "insecure-scheme"},
      {"file:///tmp/release.json", "insecure-scheme", "insecure-scheme"},
      {"https://user:secret@download.vorna3d.com/x", "has-credentials", "has-credentials"},
      {"https://user@elsewhere.example:8443/x", "has-credentials", "has-credentials"},
      {"https://download.vorna3d.com:8443/x", "non-default-port", "non-default-port"},
      {"https://download.vorna3d.com:443/x", "accepted", "accepted"},
      {"https://93.184.216.34/x", "ip-literal-host", "ip-literal-host"},
      {"https://[2001:db8::1]/x", "ip-literal-host", "ip-literal-host"},
      {"https://xn--bcher-kva.example/x", "punycode-host", "punycode-host"},
      {"https://b\xC3\xBC" "cher.example/x", "punycode-host", "punycode-host"},
      {"https://cdn.xn--80ak6aa92e.com/x", "punycode-host", "punycode-host"},
      {"https://beta.vorna3d.com/download/a", "accepted", "accepted"},
      {"https://DOWNLOAD.vorna3d.com/a", "accepted", "accepted"},
      {std::string(kBuild) + "Editor.tar.xz", "accepted", "accepted"},
      {"https://builds.vorna3d.com/0123abcd-00ff-4a4a-bbbb-0123456789ab", "path-not-allowed", "path-not-allowed"},
      {"https://builds.vorna3d.com/0123abcd-00ff-4a4a-bbbb-0123456789/x", "path-not-allowed", "path-not-allowed"},
      {"https://builds.vorna3d.com/other/x", "path-not-allowed", "path-not-allowed"},
      {"https://mirror.example.org/modules/a.zip", "host-not-allowed", "accepted"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(check_download_url(c.text, true)), c.strict) << c.text;
    EXPECT_EQ(outcome(check_download_url(c.text, false)), c.loose) << c.text;
  }
  EXPECT_EQ(check_download_url("https://download.vorna3d.com:443/a/./b", true)->serialize(),
            "https://download.vorna3d.com/a/b");
}

TEST(ManifestUrlRules, ManifestRuleWithAndWithoutLocalManifests) {
  const struct {
    const char* text;
    const char* allowed;
    const char* not_allowed;
  } cases[] = {
      {"file:///home/devuser/builds/release.json", "accepted", "insecure-scheme"},
      {"file://localhost/home/devuser/builds/RELEASE.JSON", "accepted", "insecure-scheme"},
      {"file:///home/devuser/builds/release.json?x=1", "local-path-not-allowed", "insecure-scheme"},
      {"file:///home/devuser/builds/release.json#top", "local-path-not-allowed", "insecure-scheme"},
      {"file:////server/share/release.json", "local-path-not-allowed", "insecure-scheme"},
      {"file://server/release.json", "local-host-not-allowed", "insecure-scheme"},
      {"file://127.0.0.1/tmp/release.json", "local-host-not-allowed", "insecure-scheme"},
      {"file:///tmp/release.txt", "local-not-a-manifest", "insecure-scheme"},
      {"file:///tmp/.json", "local-not-a-manifest", "insecure-scheme"},
      {"file:///tmp/%2Fetc%2Fx.json", "local-path-not-allowed", "insecure-scheme"},
      {"file:///tmp/%2e%2e/x.json", "local-path-not-allowed", "insecure-scheme"},
      {"file:///tmp/../etc/x.json", "local-path-not-allowed", "insecure-scheme"},
      {"file:///tmp/./x.json", "local-path-not-allowed", "insecure-scheme"},
      {"file:///tmp/a:b/x.json", "local-path-not-allowed", "insecure-scheme"},
      {"file:///C:/builds/x.json", "accepted", "insecure-scheme"},
      {"file:///tmp/builds/", "local-path-not-allowed", "insecure-scheme"},
      {"file:///tmp//x.json", "local-path-not-allowed", "insecure-scheme"},
      {"file:///tmp/%01/x.json", "local-path-not-allowed", "insecure-scheme"},
      {"file:///tmp/%C2%85/x.json", "local-path-not-allowed", "insecure-scheme"},
      {"file:///tmp/a%5Cb/x.json", "local-path-not-allowed", "insecure-scheme"},
      {"file:///tmp/%zz/x.json", "local-path-not-allowed", "insecure-scheme"},
      {"file:///tmp/%FF/x.json", "local-path-not-allowed", "insecure-scheme"},
      {"https://download.vorna3d.com/x/release.json", "accepted", "accepted"},
      {"https://elsewhere.example/release.json", "host-not-allowed", "host-not-allowed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(check_manifest_url(c.text, true)), c.allowed) << c.text;
    EXPECT_EQ(outcome(check_manifest_url(c.text, false)), c.not_allowed) << c.text;
  }
}

TEST(ManifestUrlRules, LocalDownloadsStayBelowTheManifestDirectory) {
  const UrlParts directory = *parse_url("file:///home/devuser/builds");
  const UrlParts with_slash = *parse_url("file:///home/devuser/builds/");
  const struct {
    const char* text;
    const char* outcome;
  } cases[] = {
      {"file:///home/devuser/builds/Editor.tar.xz", "accepted"},
      {"file:///home/devuser/builds/sub/m.zip", "accepted"},
      {"file:///home/devuser/builds2/Editor.tar.xz", "local-outside-manifest-dir"},
      {"file:///home/devuser/other/Editor.tar.xz", "local-outside-manifest-dir"},
      {"file:///home/devuser/builds/../x", "local-path-not-allowed"},
      {"file://server/home/devuser/builds/x", "local-host-not-allowed"},
      {"https://download.vorna3d.com/x", "insecure-scheme"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(check_local_download_url(c.text, directory)), c.outcome) << c.text;
    EXPECT_EQ(outcome(check_local_download_url(c.text, with_slash)), c.outcome) << c.text;
  }
  EXPECT_EQ(outcome(check_local_download_url("file:///x/a", *parse_url("https://download.vorna3d.com/x"))),
            "local-outside-manifest-dir");
  EXPECT_EQ(outcome(check_local_download_url("file:///x/a", *parse_url("file:///"))), "local-outside-manifest-dir");
}

TEST(ManifestUrlRules, LocalPathSegmentsAndHostsForLogs) {
  EXPECT_EQ(local_path_segments(*parse_url("file:///a/b%20c/d")), (std::vector<std::string>{"a", "b%20c", "d"}));
  EXPECT_EQ(local_path_segments(*parse_url("file://localhost/a")), (std::vector<std::string>{"a"}));
  EXPECT_FALSE(local_path_segments(*parse_url("file://server/a")));
  EXPECT_FALSE(local_path_segments(*parse_url("file://10.0.0.1/a")));

  EXPECT_EQ(host_for_log("https://CDN.example:8/a?sig=1"), "cdn.example");
  EXPECT_EQ(host_for_log("no url"), "(unparseable)");
  EXPECT_EQ(host_for_log("mailto:someone"), "(none)");
  // A file URL has a host, the empty one.
  EXPECT_EQ(host_for_log("file:///a"), "");
  EXPECT_TRUE(is_file_url("FILE:///tmp/a.json"));
  EXPECT_FALSE(is_file_url("https://x/a.json"));
  EXPECT_FALSE(is_file_url("/tmp/a.json"));
}

TEST(ManifestUrlRules, DisplayFormsWithAndWithoutAHome) {
  const std::optional<std::string> home = "/home/devuser";
  const struct {
    const char* text;
    std::optional<std::string> home;
    const char* shown;
  } cases[] = {
      {"file:///home/devuser/builds/release.json", home, "~/builds/release.json"},
      {"file:///home/devuser", home, "~"},
      {"/home/other/x", home, "/home/<user>/x"},
      {"/home/devuser2/x", home, "/home/<user>/x"},
      {"file:///home/devuser/a.json", std::nullopt, "/home/<user>/a.json"},
      {"/home/devuser", std::nullopt, "/home/<user>"},
      {"file:///tmp/a%20b/%zz.json", home, "/tmp/a b/%zz.json"},
      {"C:\\Users\\Dev\\x.json", std::nullopt, "C:/Users/<user>/x.json"},
      {"c:\\users\\dev\\x.json", std::string("C:\\Users\\Dev"), "~/x.json"},
      {"\\\\?\\C:\\Documents and Settings\\dev\\x", std::nullopt, "C:/Documents and Settings/<user>/x"},
      {"file:///C:/Users/dev/x.json", std::nullopt, "C:/Users/<user>/x.json"},
      {"/Users/dev", std::nullopt, "/Users/<user>"},
      {"/srv/builds/x.json", home, "/srv/builds/x.json"},
      {"/home/devuser/x", std::string("/"), "/home/<user>/x"},
      {"/home/devuser/x", std::string("/home/devuser///"), "~/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_location(c.text, c.home), c.shown) << c.text;
}

TEST(ManifestUrlRules, RedactedLocationsTakeHomeFromTheEnvironment) {
  ::setenv("HOME", "/home/devuser", 1);
  EXPECT_EQ(redacted_location("file:///home/devuser/builds/release.json"), "~/builds/release.json");
  EXPECT_EQ(redacted_location("https://user:pw@host.example/a?access_token=abc"),
            "https://[redacted]@host.example/a?access_token=[redacted]");
  ::unsetenv("HOME");
  EXPECT_EQ(redacted_location("file:///home/devuser/a.json"), "/home/<user>/a.json");
  ::setenv("HOME", "", 1);
  EXPECT_EQ(redacted_location("file:///home/devuser/a.json"), "/home/<user>/a.json");
}

}  // namespace
}  // namespace quarn_releases::manifest_url
