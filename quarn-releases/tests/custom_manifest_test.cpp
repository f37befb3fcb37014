#include "quarn_releases/custom_manifest.hpp"

#include <gtest/gtest.h>

#include "foundation_testing/temp_dir.hpp"
#include "log_lines.hpp"
#include "quarn_releases/manifest_url.hpp"
#include "quarn_testing/http_server.hpp"

namespace quarn_releases {
namespace {

namespace fs = std::filesystem;
using quarn_releases_test::log_lines;
using quarn_testing::HttpRequest;
using quarn_testing::HttpResponse;
using Lines = std::vector<std::string>;

constexpr const char* kRevision = "0123456789abcdef0123456789abcdef01234567";

std::string release_json(std::string_view version, std::string_view revision_member) {
  return R"({"version":")" + std::string(version) + R"(",)" + std::string(revision_member) +
         R"("manifests":[{"platform":"LINUX","architecture":"X86_64","fileName":"linux-x64.json"},
                         {"platform":"LINUX","architecture":"ARM64","fileName":"linux-arm64.json"}]})";
}

// A custom manifest served over plain http from the loopback server: the
// reading and its refusals, before any download URL could pass.
class RemoteCustomManifest : public ::testing::Test {
 protected:
  void SetUp() override { quarn_releases_test::capture_log(); }
  void serve(const std::string& path, std::string body) {
    server.route("GET", path, [body = std::move(body)](const HttpRequest&) {
      HttpResponse response;
      response.body = body;
      return response;
    });
  }
  std::optional<CustomRelease> read(std::string_view version, std::optional<std::string> changeset = std::nullopt) {
    return read_custom_manifest(server.url("/c/release.json"), {"X86_64"}, version, changeset, CustomBuildPolicy::Remote);
  }
  quarn_testing::HttpTestServer server;
};

TEST_F(RemoteCustomManifest, VersionAndRevisionAreCheckedBeforeAnyBuild) {
  serve("/c/release.json", release_json("6000.1.0b2", R"("revision":"abc123",)"));
  EXPECT_FALSE(read("6000.1.0b3"));
  EXPECT_EQ(log_lines(), Lines{"cdn: custom release.json is not 6000.1.0b3"});
  EXPECT_EQ(server.request_count("/c/linux-x64.json"), 0u);

  for (const char* revision : {R"("revision":"abc-123",)", R"("revision":"",)", R"("revision":7,)", ""}) {
    quarn_releases_test::clear_log();
    serve("/c/release.json", release_json("6000.1.0b3", revision));
    EXPECT_FALSE(read("6000.1.0b3")) << revision;
    EXPECT_EQ(log_lines(), Lines{"cdn: custom release.json has no usable revision"}) << revision;
  }

  // A document without a manifests array, and no document at all, end silently.
  quarn_releases_test::clear_log();
  serve("/c/release.json", R"({"version":"6000.1.0b3","revision":"abc"})");
  EXPECT_FALSE(read("6000.1.0b3"));
  server.route("GET", "/c/release.json", [](const HttpRequest&) { return HttpResponse{.status = 404}; });
  EXPECT_FALSE(read("6000.1.0b3"));
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(RemoteCustomManifest, LinkChangesetMustMatchTheRevision) {
  serve("/c/release.json", release_json("6000.1.0f1", std::string(R"("revision":")") + kRevision + R"(",)"));
  serve("/c/linux-x64.json", R"({"url":"Editor.tar.xz"})");
  const struct {
    std::string changeset;
    bool matches;
  } cases[] = {
      {kRevision, true},
      {"0123456789ABCDEF0123456789ABCDEF01234567", true},
      {"0123456789AB", true},
      {"0123456789a", false},
      {"123456789abc", false},
      {"0123456789abcdef0123456789abcdef012345678", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(changeset_matches(c.changeset, kRevision), c.matches) << c.changeset;
    quarn_releases_test::clear_log();
    read("6000.1.0f1", c.changeset);
    const std::string mismatch =
        "cdn: link changeset " + c.changeset + " does not match manifest revision " + std::string(kRevision);
    const Lines lines = log_lines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), mismatch) == lines.end(), c.matches) << c.changeset;
  }
  EXPECT_TRUE(changeset_matches("AbC", "aBc"));
}

// Over plain http on a loopback address the joined editor download can
// never pass the strict rule: the whole build is refused with its line.
TEST_F(RemoteCustomManifest, AnEditorDownloadOffTheDownloadServiceRefusesTheBuild) {
  serve("/c/release.json", release_json("6000.1.0f1", R"("revision":"abc123",)"));
  serve("/c/linux-x64.json", R"({"url":"Editor.tar.xz"})");
  EXPECT_FALSE(read("6000.1.0f1"));
  EXPECT_EQ(log_lines(), (Lines{"cdn: refusing custom editor download URL (insecure-scheme), host: 127.0.0.1",
                                "cdn: no usable build in custom release.json"}));
}

TEST(CustomManifestUrl, RefusedManifestUrlsAreLoggedWithTheirReason) {
  quarn_releases_test::capture_log();
  ::setenv("HOME", "/home/devuser", 1);
  const struct {
    const char* url;
    bool allow_local;
    const char* line;
  } cases[] = {
      {"file:///home/devuser/b/release.json", false,
       "cdn: refusing custom manifest URL (insecure-scheme), location: ~/b/release.json"},
      {"https://elsewhere.example/release.json", true,
       "cdn: refusing custom manifest URL (host-not-allowed), host: elsewhere.example"},
      {"https://download.vorna3d.com:8443/release.json", false,
       "cdn: refusing custom manifest URL (non-default-port), host: download.vorna3d.com"},
      {"file:///home/devuser/b/release.txt", true,
       "cdn: refusing custom manifest URL (local-not-a-manifest), location: ~/b/release.txt"},
      {"no url", false, "cdn: refusing custom manifest URL (invalid-url), host: (unparseable)"},
  };
  for (const auto& c : cases) {
    quarn_releases_test::clear_log();
    EXPECT_FALSE(custom_release("6000.1.0f1", std::nullopt, c.url, c.allow_local)) << c.url;
    EXPECT_FALSE(custom_release_for_download(c.url, "6000.1.0f1", std::nullopt, "x86_64", c.allow_local)) << c.url;
    EXPECT_EQ(log_lines(), (Lines{c.line, c.line})) << c.url;
  }
}

TEST(CustomManifestStream, StreamFollowsTheVersionLetter) {
  const struct {
    const char* version;
    const char* stream;
  } cases[] = {{"6000.2.0a5", "ALPHA"}, {"6000.2.0B1", "BETA"}, {"6000.2.0f1", "TECH"}, {"6000.2", "TECH"},
               {"6000.2.0", "TECH"},    {"x6000.2.0a1", "TECH"}, {"6000.2.a1", "TECH"}};
  for (const auto& c : cases) EXPECT_EQ(stream_of_version(c.version), c.stream) << c.version;
}

// A file manifest beside its archives, read with the internal download
// features on.
class LocalCustomManifest : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    ::setenv("HOME", "/nonexistent-home", 1);
    quarn_releases_test::capture_log();
    temp.write_file("b/release.json", release_json("6000.2.0b1", R"("revision":"abc123",)"));
    temp.write_file("b/Editor.tar.xz", "e");
    temp.write_file("b/sub/android.zip", "a");
  }
  std::string manifest() const { return "file://" + (temp / "b" / "release.json").string(); }
  std::string file_url(std::string_view relative) const { return "file://" + (temp / relative).string(); }
};

TEST_F(LocalCustomManifest, AcceptedBuildWithNormalisedUrls) {
  temp.write_file("b/linux-arm64.json", R"({"url":"Editor.tar.xz","architecture":"ARM64","integrity":"sha256-x",
    "modules":[{"id":"android","url":"sub/android.zip","subModules":[{"id":"docs","url":""}]},
               {"id":"web","url":"https://download.vorna3d.com:443/web.zip"}]})");
  // The architecture is upper-cased before the manifests are searched.
  const auto release = custom_release_for_download(manifest(), "6000.2.0b1", std::string("ABC123"), "arm64", true);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->version, "6000.2.0b1");
  EXPECT_EQ(release->stream, "BETA");
  ASSERT_EQ(release->downloads.size(), 1u);
  const auto& download = release->downloads[0];
  EXPECT_EQ(download.url, file_url("b/Editor.tar.xz"));
  EXPECT_EQ(download.architecture, "ARM64");
  EXPECT_EQ(download.integrity, "sha256-x");
  ASSERT_EQ(download.modules.size(), 2u);
  EXPECT_EQ(download.modules[0].url, file_url("b/sub/android.zip"));
  EXPECT_EQ(download.modules[1].url, "https://download.vorna3d.com/web.zip");
  EXPECT_TRUE(log_lines().empty());

  // The installs page's form reads X86_64 only, whose platform manifest is missing.
  EXPECT_FALSE(custom_release("6000.2.0b1", std::nullopt, manifest(), true));
  EXPECT_EQ(log_lines(), (Lines{"cdn: refusing local custom build: manifest is not a regular file in its directory, "
                                "location: " + manifest_url::redacted_location(file_url("b/linux-x64.json")),
                                "cdn: no usable build in custom release.json"}));
}

TEST_F(LocalCustomManifest, ARefusedSubModuleRefusesTheWholeBuild) {
  temp.write_file("b/linux-x64.json", R"({"url":"Editor.tar.xz","modules":[{"id":"android","url":"sub/android.zip",
    "subModules":[{"id":"android-ndk","url":"https://mirror.example/ndk.zip"}]}]})");
  EXPECT_FALSE(custom_release("6000.2.0b1", std::nullopt, manifest(), true));
  EXPECT_EQ(log_lines(), (Lines{"cdn: refusing local custom module URL (host-not-allowed), host: mirror.example",
                                "cdn: warning: refusing the custom build, module android-ndk failed its URL check",
                                "cdn: no usable build in custom release.json"}));
}

TEST_F(LocalCustomManifest, AnAbsoluteArchiveUrlIsKeptAsWrittenAndChecked) {
  temp.write_file("b/linux-x64.json", R"({"url":"  HTTPS://DOWNLOAD.vorna3d.com/e/Editor.tar.xz"})");
  const auto built = custom_release("6000.2.0b1", std::nullopt, manifest(), true);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->revision, "abc123");
  EXPECT_EQ(built->release.architecture, "X86_64");
  EXPECT_EQ(built->release.release.downloads[0].url, "https://download.vorna3d.com/e/Editor.tar.xz");

  temp.write_file("b/linux-x64.json", R"({"url":"  HTTPS://elsewhere.example/Editor.tar.xz"})");
  EXPECT_FALSE(custom_release("6000.2.0b1", std::nullopt, manifest(), true));
  EXPECT_EQ(log_lines(), (Lines{"cdn: refusing local custom editor download URL (host-not-allowed), host: elsewhere.example",
                                "cdn: no usable build in custom release.json"}));
}

TEST_F(LocalCustomManifest, AnArchiveOutsideTheFolderRefusesTheBuild) {
  temp.write_file("outside.tar.xz", "o");
  temp.write_file("b/linux-x64.json", R"({"url":"../outside.tar.xz"})");
  EXPECT_FALSE(custom_release("6000.2.0b1", std::nullopt, manifest(), true));
  const Lines lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("cdn: refusing local custom editor download URL (local-path-not-allowed), location: "))
      << lines[0];
  EXPECT_EQ(lines[1], "cdn: no usable build in custom release.json");
}

}  // namespace
}  // namespace quarn_releases
