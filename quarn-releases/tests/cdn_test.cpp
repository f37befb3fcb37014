#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "quarn_releases/cdn.hpp"
#include "quarn_store/json.hpp"
#include "quarn_testing/http_server.hpp"

namespace quarn_releases {
namespace {

using quarn_testing::HttpRequest;
using quarn_testing::HttpResponse;

constexpr std::string_view kRelease = R"({"version":"6000.0.23f1","manifests":[
  {"platform":"LINUX","architecture":"X86_64","fileName":"linux-x64.json"},
  {"platform":"LINUX","architecture":"ARM64","fileName":"linux-arm64.json"},
  {"platform":"MAC","architecture":"X86_64","fileName":"mac.json"}]})";
constexpr std::string_view kX64 = R"({"url":"Editor/Vorna-x64.tar.xz","integrity":"sha256-abc",
  "downloadSize":{"value":10},"modules":[{"id":"android","url":"m/android.tar.xz"}]})";
constexpr std::string_view kArm = R"({"url":"Editor/Vorna-arm64.tar.xz","architecture":"ARM64"})";

// The download service: a folder per revision under /builds.
class DownloadService : public ::testing::Test {
 protected:
  void SetUp() override {
    serve("/builds/abc123/release.json", kRelease);
    serve("/builds/abc123/linux-x64.json", kX64);
    serve("/builds/abc123/linux-arm64.json", kArm);
  }
  void serve(const std::string& path, std::string_view body, int status = 200) {
    server.route("GET", path, [body = std::string(body), status](const HttpRequest&) {
      HttpResponse response;
      response.status = status;
      response.body = body;
      return response;
    });
  }
  std::string base() const { return server.url("/builds"); }
  std::size_t requests() const { return server.requests().size(); }

  quarn_testing::HttpTestServer server;
  const std::vector<std::string> both{"X86_64", "ARM64"};
};

TEST_F(DownloadService, BothArchitecturesCostThreeRequestsAndBecomeReleases) {
  const ReleasesFetch fetched = fetch_releases(base(), "LINUX", "6000.0.23f1", "abc123", both);
  EXPECT_FALSE(fetched.incomplete);
  ASSERT_EQ(fetched.releases.size(), 2u);
  EXPECT_EQ(requests(), 3u);
  for (const auto& request : server.requests()) EXPECT_EQ(request.header("Accept"), "application/json");

  const ManifestRelease& x64 = fetched.releases[0];
  EXPECT_EQ(x64.architecture, "X86_64");
  EXPECT_EQ(x64.release.version, "6000.0.23f1");
  EXPECT_EQ(x64.release.stream, "TECH");
  ASSERT_EQ(x64.release.downloads.size(), 1u);
  const auto& download = x64.release.downloads[0];
  EXPECT_EQ(download.url, base() + "/abc123/Editor/Vorna-x64.tar.xz");
  EXPECT_EQ(download.integrity, "sha256-abc");
  EXPECT_EQ(download.platform, "LINUX");
  EXPECT_EQ(download.architecture, "X86_64");
  ASSERT_EQ(download.modules.size(), 1u);
  EXPECT_EQ(download.modules[0].url, std::string(quarn_releases_core::kEditorDownloadBase) + "/abc123/m/android.tar.xz");

  // No integrity in the manifest stays "missing", never an empty value.
  EXPECT_EQ(fetched.releases[1].release.downloads[0].integrity, std::nullopt);
}

TEST_F(DownloadService, TextsThatCannotGoIntoAUrlMakeNoRequest) {
  const std::pair<const char*, const char*> cases[] = {
      {"6000.0.23f1", ""},        {"6000.0.23f1", "abc-123"}, {"6000.0.23f1", "abc/../x"},
      {"6000.0.23f1 ", "abc123"}, {"6000.0+1", "abc123"},     {"", "abc123"},
      {"6000/0", "abc123"},
  };
  for (const auto& [version, revision] : cases) {
    const ManifestFetch fetched = fetch_release_manifests(base(), "LINUX", version, revision, both);
    EXPECT_TRUE(fetched.records.empty());
    EXPECT_FALSE(fetched.incomplete);
  }
  EXPECT_EQ(requests(), 0u);
}

TEST_F(DownloadService, ReleaseDocumentOutcomes) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool incomplete;
  };
  const Case cases[] = {
      {"not found", 404, "", false},
      {"forbidden", 403, "", false},
      {"busy", 503, "", true},
      {"rate limited", 429, "", true},
      {"not JSON", 200, "<html>", false},
      {"an array", 200, "[]", false},
      {"another version", 200, R"({"version":"6000.0.23F1","manifests":[]})", false},
      {"no manifests", 200, R"({"version":"6000.0.23f1"})", false},
  };
  for (const Case& c : cases) {
    serve("/builds/abc123/release.json", c.body, c.status);
    const ManifestFetch fetched = fetch_release_manifests(base(), "LINUX", "6000.0.23f1", "abc123", both);
    EXPECT_TRUE(fetched.records.empty()) << c.name;
    EXPECT_EQ(fetched.incomplete, c.incomplete) << c.name;
  }
  // None of them went on to a platform manifest.
  EXPECT_EQ(requests(), std::size(cases));
}

TEST_F(DownloadService, AStalledServiceTimesOutAsTransient) {
  server.route("GET", "/builds/abc123/release.json", [](const HttpRequest&) {
    HttpResponse response;
    response.body = std::string(kRelease);
    response.stall_after_body_bytes = 5;
    return response;
  });
  const ManifestFetch fetched =
      fetch_release_manifests(base(), "LINUX", "6000.0.23f1", "abc123", both, std::chrono::milliseconds(300));
  EXPECT_TRUE(fetched.records.empty());
  EXPECT_TRUE(fetched.incomplete);
}

TEST_F(DownloadService, OnlyTheFirstMatchingEntryOfAnArchitectureIsTried) {
  serve("/builds/abc123/release.json", R"({"version":"6000.0.23f1","manifests":[7,
    {"platform":"LINUX","architecture":"X86_64","fileName":".hidden.json"},
    {"platform":"LINUX","architecture":"X86_64","fileName":"linux-x64.json"},
    {"platform":"LINUX","architecture":"arm64","fileName":"linux-arm64.json"}]})");
  const ManifestFetch fetched = fetch_release_manifests(base(), "LINUX", "6000.0.23f1", "abc123", both);
  EXPECT_TRUE(fetched.records.empty());
  EXPECT_FALSE(fetched.incomplete);
  EXPECT_EQ(requests(), 1u);
}

TEST_F(DownloadService, PlatformManifestChecks) {
  struct Case {
    std::string manifest;
    int status;
    bool kept;
    bool incomplete;
  };
  const Case cases[] = {
      {R"({"url":"Editor/x.tar.xz","architecture":null})", 200, true, false},
      {R"({"url":"Editor/x.tar.xz","architecture":7})", 200, true, false},
      {R"({"url":"Editor/x.tar.xz","architecture":"ARM64"})", 200, false, false},
      {R"({"url":"Editor/x.tar.xz","architecture":"x86_64"})", 200, false, false},
      {R"({"url":""})", 200, false, false},
      {R"({"url":5})", 200, false, false},
      {"{}", 200, false, false},
      {"", 404, false, false},
      {"", 500, false, true},
  };
  for (const Case& c : cases) {
    serve("/builds/abc123/linux-x64.json", c.manifest, c.status);
    const ManifestFetch fetched = fetch_release_manifests(base(), "LINUX", "6000.0.23f1", "abc123", {"X86_64"});
    EXPECT_EQ(fetched.records.size(), c.kept ? 1u : 0u) << c.manifest;
    EXPECT_EQ(fetched.incomplete, c.incomplete) << c.manifest;
  }
}

TEST_F(DownloadService, AnArchiveUrlThatLeavesTheReleaseFolderIsRefused) {
  const char* refused[] = {"../other/Vorna.tar.xz", "Editor/../../x.tar.xz", "%2e%2e/x.tar.xz", "./x.tar.xz",
                           "https://elsewhere.example/x.tar.xz", "//elsewhere.example/x.tar.xz",
                           "/root/x.tar.xz", "Editor\\..\\x", "javascript:x", "Editor/%2E%2e/x",
                           "%2e%2e%2fx.tar.xz", "Editor%2F..%2F..%2Fx.tar.xz", "Editor%5c..%5Cx.tar.xz"};
  for (const char* url : refused) {
    serve("/builds/abc123/linux-x64.json", R"({"url":")" + std::string(url) + R"("})");
    EXPECT_TRUE(fetch_releases(base(), "LINUX", "6000.0.23f1", "abc123", {"X86_64"}).releases.empty()) << url;
  }
  for (const char* url : {"Vorna.tar.xz", "Editor/Vorna-1.2.tar.xz", "a..b/x.tar.xz", "x.tar.xz?sig=1:2", "Vorna%201.tar.xz"}) {
    serve("/builds/abc123/linux-x64.json", R"({"url":")" + std::string(url) + R"("})");
    const auto fetched = fetch_releases(base(), "LINUX", "6000.0.23f1", "abc123", {"X86_64"});
    ASSERT_EQ(fetched.releases.size(), 1u) << url;
    EXPECT_EQ(fetched.releases[0].release.downloads[0].url, base() + "/abc123/" + url);
  }
}

TEST_F(DownloadService, OnlyArm64HasAnEntry) {
  serve("/builds/abc123/release.json", R"({"version":"6000.0.23f1","manifests":[
    {"platform":"LINUX","architecture":"ARM64","fileName":"linux-arm64.json"}]})");
  const ManifestFetch fetched = fetch_release_manifests(base(), "LINUX", "6000.0.23f1", "abc123", both);
  ASSERT_EQ(fetched.records.size(), 1u);
  EXPECT_EQ(fetched.records[0].architecture, "ARM64");
  EXPECT_EQ(fetched.records[0].revision, "abc123");
}

TEST_F(DownloadService, ModulesTellAFailedRequestFromABuildWithoutModules) {
  const ModulesFetch listed = fetch_modules(base(), "LINUX", "6000.0.23f1", "abc123", "X86_64");
  ASSERT_TRUE(listed.modules);
  EXPECT_EQ(quarn_store::to_json_text(*listed.modules), R"([{"id":"android","url":"m/android.tar.xz"}])");

  const ModulesFetch none = fetch_modules(base(), "LINUX", "6000.0.23f1", "abc123", "ARM64");
  EXPECT_FALSE(none.modules);
  EXPECT_FALSE(none.incomplete);

  serve("/builds/abc123/linux-arm64.json", "", 502);
  const ModulesFetch failed = fetch_modules(base(), "LINUX", "6000.0.23f1", "abc123", "ARM64");
  EXPECT_FALSE(failed.modules);
  EXPECT_TRUE(failed.incomplete);
}

ManifestRelease release_of(std::string version, std::string architecture, std::string url) {
  ManifestRelease release;
  release.architecture = std::move(architecture);
  release.release.version = std::move(version);
  release.release.downloads.push_back({.url = std::move(url)});
  return release;
}

TEST(ReleaseCache, LookupsFoldCaseStoresDoNot) {
  EXPECT_FALSE(cached_release("6000.0.1f1", "X86_64"));
  cache_releases("r1", {release_of("6000.0.1f1", "X86_64", "one"), release_of("6000.0.1f1", "ARM64", "arm")});
  auto found = cached_release("6000.0.1f1", "x86_64");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->revision, "r1");
  EXPECT_EQ(found->release.downloads[0].url, "one");

  // Another letter case is another entry; the newer one answers.
  cache_releases("r2", {release_of("6000.0.1f1", "x86_64", "two")});
  EXPECT_EQ(cached_release("6000.0.1f1", "X86_64")->release.downloads[0].url, "two");

  // A later revision replaces the same version and architecture.
  cache_releases("r3", {release_of("6000.0.1f1", "x86_64", "three"), release_of("6000.0.1f1", "X86_64", "four")});
  found = cached_release("6000.0.1f1", "X86_64");
  EXPECT_EQ(found->revision, "r3");
  EXPECT_EQ(found->release.downloads[0].url, "four");
  EXPECT_EQ(cached_release("6000.0.1f1", "arm64")->revision, "r1");
  EXPECT_FALSE(cached_release("6000.0.1F1", "X86_64"));
}

TEST_F(DownloadService, ResolveAnswersFromMemoryOnlyForTheSameRevision) {
  // Remembering off leaves the memory as it was.
  ASSERT_TRUE(resolve_release(base(), "6000.0.23f1", "abc123", "X86_64", false));
  EXPECT_FALSE(cached_release("6000.0.23f1", "X86_64"));
  EXPECT_EQ(requests(), 2u);

  const auto first = resolve_release(base(), "6000.0.23f1", "abc123", "X86_64", true);
  ASSERT_TRUE(first);
  EXPECT_EQ(requests(), 4u);
  EXPECT_EQ(cached_release("6000.0.23f1", "X86_64")->revision, "abc123");
  EXPECT_EQ(resolve_release(base(), "6000.0.23f1", "abc123", "X86_64", true), first);
  EXPECT_EQ(requests(), 4u);

  // Another revision fetches again and never falls back to the remembered one.
  const auto other = resolve_release(base(), "6000.0.23f1", "def456", "X86_64", true);
  EXPECT_FALSE(other);
  EXPECT_EQ(requests(), 5u);
  EXPECT_EQ(cached_release("6000.0.23f1", "X86_64")->revision, "abc123");
}

TEST(RelativeFileUrl, StaysInsideTheFolder) {
  EXPECT_TRUE(is_relative_file_url("a/b.tar.xz"));
  EXPECT_FALSE(is_relative_file_url(""));
  EXPECT_FALSE(is_relative_file_url("a/.."));
  EXPECT_FALSE(is_relative_file_url("file:x"));
  EXPECT_TRUE(is_relative_file_url("a/b:c"));
}

}  // namespace
}  // namespace quarn_releases
