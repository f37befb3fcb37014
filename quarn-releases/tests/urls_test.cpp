#include "quarn_releases/urls.hpp"

#include <gtest/gtest.h>

#include "quarn_releases/releases.hpp"

namespace quarn_releases {
namespace {

TEST(ReleaseUrls, FileUrlsHostsAndLocalPaths) {
  EXPECT_TRUE(is_file_url("file:///tmp/a.json"));
  EXPECT_TRUE(is_file_url("FILE:///tmp/a.json"));
  EXPECT_FALSE(is_file_url("https://x/a.json"));
  EXPECT_FALSE(is_file_url("/tmp/a.json"));
  EXPECT_EQ(url_host_for_log("https://CDN.example:8/a?sig=1"), "cdn.example");
  EXPECT_EQ(url_host_for_log("file:///a"), "(none)");
  EXPECT_EQ(url_host_for_log("no url"), "(unparseable)");

  EXPECT_EQ(file_url_to_path("file:///tmp/a%20b.zip"), "/tmp/a b.zip");
  EXPECT_EQ(file_url_to_path("file://localhost/tmp/x"), "/tmp/x");
  for (const char* refused : {"file://host/tmp/x", "file://127.0.0.1/tmp/x", "file:relative", "file:///a%2", "file:///a%zz",
                              "file:///a%00b"})
    EXPECT_FALSE(file_url_to_path(refused)) << refused;
}

TEST(ReleaseUrls, LocalManifestFolderOnlyWhenPermitted) {
  EXPECT_EQ(local_manifest_dir_for("file:///m/builds/release.json", true), std::filesystem::path("/m/builds"));
  EXPECT_FALSE(local_manifest_dir_for("file:///m/builds/release.json", false));
  EXPECT_FALSE(local_manifest_dir_for("https://x/release.json", true));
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
