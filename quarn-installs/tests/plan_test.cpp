#include "quarn_installs/plan.hpp"

#include <gtest/gtest.h>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_cloud_config/urls.hpp"
#include "quarn_releases/caches.hpp"
#include "quarn_releases/catalog.hpp"
#include "quarn_releases/releases.hpp"
#include "quarn_releases/vouched.hpp"
#include "test_support.hpp"

namespace quarn_installs::downloads {
namespace {

using installs_test::logged;
using quarn_releases_core::model::DigitalValue;
using quarn_releases_core::model::Download;

Module module(std::string id, std::string url, std::string name = {}) {
  Module m;
  m.id = std::move(id);
  m.url = std::move(url);
  m.name = std::move(name);
  return m;
}

Download download(std::string arch, std::vector<Module> modules, std::string url = "https://cdn.example/e/Editor.tar.xz") {
  Download d;
  d.url = std::move(url);
  d.platform = "LINUX";
  d.architecture = std::move(arch);
  d.modules = std::move(modules);
  d.downloadSize = DigitalValue{1.5, "GIGABYTE"};
  d.integrity = "sha256-abc";
  return d;
}

Release release(std::string version, std::vector<Download> downloads) {
  Release r;
  r.version = std::move(version);
  r.downloads = std::move(downloads);
  return r;
}

class Planning : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override { installs_test::set_up(temp.path()); }

  std::expected<DownloadPlan, std::string> plan(const DownloadRequest& request, std::optional<std::string> arch,
                                                const std::optional<Release>& known,
                                                std::optional<std::string> revision = std::nullopt) {
    return plan_download(request, arch, revision, std::nullopt, known, slot);
  }
  std::optional<Release> slot;
};

TEST_F(Planning, UnsafeVersionsAreRejectedBeforeAnyLookup) {
  const auto known = release("2022.3.5f1", {download("X86_64", {})});
  for (const char* version : {"2022.3.5f1", "6000.0.1b2"})
    EXPECT_TRUE(plan(EditorRequest{version, {}}, std::nullopt, release(version, {download("X86_64", {})}))) << version;
  for (const char* version : {"", "2022.3 .5f1", "2022.3.5f1/../x", "2022.3.5f1;"}) {
    slot.reset();
    EXPECT_EQ(plan(EditorRequest{version, {}}, std::nullopt, known).error(), "Something went wrong. Please try again.");
    EXPECT_FALSE(slot);
  }
  EXPECT_TRUE(logged("rejected an unsafe release version: \"2022.3.5f1/../x\""));
}

// Names that collide only under full Unicode lower-casing get numbered; names
// that only look alike (a dotted capital I and a plain i) stay as they are.
TEST(AssignFileNames, ComparesNamesUnderFullLowerCasing) {
  const struct {
    std::vector<std::string> urls;
    std::vector<std::optional<std::string>> file_names;
  } cases[] = {
      {{"https://a.example/\xC4\xB0X.pkg", "https://b.example/i\xCC\x87x.pkg"}, {std::nullopt, "i\xCC\x87x (1).pkg"}},
      {{"https://a.example/\xC3\x84RGER.pkg", "https://b.example/\xC3\xA4rger.pkg",
        "https://c.example/\xC3\xA4RGER.pkg"},
       {std::nullopt, "\xC3\xA4rger (1).pkg", "\xC3\xA4RGER (2).pkg"}},
      {{"https://a.example/\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "https://b.example/\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
       {std::nullopt, "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 (1)"}},
      {{"https://a.example/\xC4\xB0X.pkg", "https://b.example/ix.pkg"}, {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    std::vector<DownloadArtifact> artifacts;
    for (const auto& url : c.urls) artifacts.push_back(DownloadArtifact{.url = url});
    assign_file_names(artifacts, "2022.3.5f1");
    std::vector<std::optional<std::string>> names;
    for (const auto& artifact : artifacts) names.push_back(artifact.file_name);
    EXPECT_EQ(names, c.file_names) << c.urls.front();
  }
}

TEST_F(Planning, EditorPlanWithModulesAndFileNames) {
  auto known = release("2022.3.5f1", {download("X86_64", {module("a", "https://cdn.example/m/Setup.pkg", "A"),
                                                           module("b", "https://cdn.example/n/setup.PKG"),
                                                           module("c", "")})});
  const auto result = plan(EditorRequest{"2022.3.5f1", {"a", "b", "c"}}, std::nullopt, known);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->artifacts.size(), 3u);  // c publishes no file
  EXPECT_EQ(result->artifacts[0].size_bytes, 1610612736u);
  EXPECT_EQ(result->artifacts[0].integrity, "sha256-abc");
  EXPECT_FALSE(result->artifacts[0].module_id);
  EXPECT_FALSE(result->artifacts[1].file_name);
  EXPECT_EQ(result->artifacts[2].file_name, "setup (1).PKG");
  EXPECT_EQ(result->editor_platform, (EditorPlatform{"x86_64", std::nullopt}));
  EXPECT_EQ(result->module_tree.size(), 3u);
  EXPECT_EQ(slot, known);
}

TEST_F(Planning, ArchitectureChoice) {
  // Releases published under a revision: the architecture is matched byte
  // for byte, then checked ignoring case.
  const auto both = release("1.0.0f1", {download("X86_64", {}), download("ARM64", {})});
  quarn_releases::cache_releases("both", {{"ARM64", both}});
  EXPECT_EQ(plan(EditorRequest{"1.0.0f1", {}}, "arm64", std::nullopt, "both").error(),
            "Editor 1.0.0f1 has no download for the arm64 architecture.");
  const auto arm_only = release("2.0.0f1", {download("ARM64", {})});
  quarn_releases::cache_releases("arm", {{"X86_64", arm_only}});
  const auto result = plan(EditorRequest{"2.0.0f1", {}}, std::nullopt, std::nullopt, "arm");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->editor_platform->platform_arch, "arm64");
  quarn_releases::cache_releases("none", {{"X86_64", release("3.0.0f1", {})}});
  EXPECT_EQ(plan(EditorRequest{"3.0.0f1", {}}, std::nullopt, std::nullopt, "none").error(),
            "Editor 3.0.0f1 has no download for this platform.");
  EXPECT_EQ(plan(EditorRequest{"1.0.0f1", {}}, std::nullopt, release("1.0.0f1", {download("X86_64", {}, "")})).error(),
            "Editor 1.0.0f1 has no download for this platform.");
  EXPECT_TRUE(logged("matched download for 1.0.0f1 publishes no installer URL"));
}

TEST_F(Planning, ModulesRequests) {
  const auto known = release("1.0.0f1", {download("X86_64", {module("ios", "https://cdn.example/ios.zip", "iOS"),
                                                            module("docs", "", "Documentation")})});
  EXPECT_EQ(plan(EditorRequest{"1.0.0f1", {"android", "ios"}}, std::nullopt, known).error(),
            "These components could not be downloaded: android");
  EXPECT_TRUE(logged("modules picked for 1.0.0f1 are not in its module tree: [android]"));
  EXPECT_EQ(plan(ModulesRequest{"1.0.0f1", {"docs"}}, std::nullopt, known).error(),
            "These components could not be downloaded: Documentation");
  const auto result = plan(ModulesRequest{"1.0.0f1", {"ios"}}, std::nullopt, known);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->artifacts.size(), 1u);
  EXPECT_EQ(result->artifacts[0].module_id, "ios");
  EXPECT_FALSE(result->editor_platform);
}

TEST_F(Planning, TheRevisionsReleaseComesBeforeAKnownOneThatLacksAModule) {
  const auto cached = release("1.0.0f1", {download("X86_64", {module("ios", "https://cdn.example/ios.zip"),
                                                             module("tv", "https://cdn.example/tv.zip")})});
  quarn_releases::cache_releases("rev9", {{"X86_64", cached}});
  const auto known = release("1.0.0f1", {download("X86_64", {module("ios", "https://cdn.example/ios.zip")})});
  const auto result = plan(ModulesRequest{"1.0.0f1", {"tv"}}, std::nullopt, known, "rev9");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->artifacts[0].module_id, "tv");
  EXPECT_EQ(slot, cached);
}

TEST_F(Planning, NothingFoundAsksTheOnlineProbe) {
  EXPECT_EQ(plan(EditorRequest{"9.9.9f1", {}}, std::nullopt, std::nullopt).error(),
            "Something went wrong. Please try again.");
  installs_test::online_answer() = false;
  EXPECT_EQ(plan(EditorRequest{"9.9.9f1", {}}, std::nullopt, std::nullopt).error(),
            "You\u2019re offline. Please check your Internet connection.");
  EXPECT_TRUE(logged("release catalog fetch returned nothing for 9.9.9f1"));
  // A custom manifest that yields nothing fails the same way, without the known release.
  const auto known = release("9.9.9f1", {download("X86_64", {})});
  const quarn_releases::ManifestSource source{"https://manifests.example/m.json", "9.9.9f1", "r"};
  EXPECT_FALSE(plan_download(EditorRequest{"9.9.9f1", {}}, "ARM64", std::nullopt, source, known, slot));
}

// The offline cache's release is taken only when the catalog served its
// records in this run; a cache file left by an earlier run is dropped.
TEST_F(Planning, AnOfflineReleaseIsTakenOnlyWhenVouchedInThisRun) {
  const std::string endpoint = "https://catalog.example/graphql";
  quarn_cloud_config::CloudConfig config;
  config.tessivo = endpoint;
  quarn_cloud_config::set_cloud_config(config);
  const std::string key = endpoint + "|" + quarn_releases::releases::language_tag() +
                          R"(|QUARN__getVornaReleases|{"architecture":["X86_64"],"platform":["LINUX"],"skip":0,)"
                          R"("limit":25,"orderBy":"RELEASE_DATE_ASC","version":"7.0.0f1"})";
  quarn_releases::releases::store_answer(key, R"({"data":{"getVornaReleases":{"edges":[{"node":{"version":"7.0.0f1",
    "downloads":[{"url":"https://download.vorna3d.com/e.tar.xz","platform":"LINUX","architecture":"X86_64"}]}}]}}})");
  ASSERT_TRUE(quarn_releases::vouched_editor_release(endpoint, "7.0.0f1", "X86_64"));
  EXPECT_FALSE(plan(EditorRequest{"7.0.0f1", {}}, std::nullopt, std::nullopt));
  EXPECT_FALSE(slot);
  EXPECT_TRUE(logged("ignored the offline cache's release for 7.0.0f1: it vouches for no install"));

  // Once the catalog has served the same records in this run, the cached release is taken.
  quarn_releases::vouched::vouch_payload(*quarn_releases::releases::cached_answer(key));
  const auto planned = plan(EditorRequest{"7.0.0f1", {}}, std::nullopt, std::nullopt);
  ASSERT_TRUE(planned) << planned.error();
  EXPECT_EQ(planned->artifacts.at(0).url, "https://download.vorna3d.com/e.tar.xz");
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->version, "7.0.0f1");
}

TEST_F(Planning, Templates) {
  TemplateDownload t{.id = "t", .template_version = "1", .url = "https://cdn.example/t.tgz", .is_upgrade = false,
                     .display_name = "T", .size = 0, .integrity = "sha1-x"};
  auto result = plan(TemplateRequest{"1.0.0f1", "T", t}, std::nullopt, std::nullopt);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->artifacts[0], (DownloadArtifact{.url = t.url, .integrity = "sha1-x"}));
  const quarn_releases::ManifestSource source{"https://m.example/m.json", "1", "r"};
  EXPECT_EQ(plan_download(TemplateRequest{"1", "T", t}, std::nullopt, std::nullopt, source, std::nullopt, slot).error(),
            "Something went wrong. Please try again.");
  t.url.clear();
  EXPECT_EQ(plan(TemplateRequest{"1", "T", t}, std::nullopt, std::nullopt).error(), "Download failed");
}

TEST_F(Planning, ReleaseWithModules) {
  const auto known = release("1.0.0f1", {download("X86_64", {module("ios", "u")})});
  EXPECT_TRUE(release_with_modules(known, "1.0.0f1", "X86_64", {}));
  EXPECT_TRUE(release_with_modules(known, "1.0.0f1", "X86_64", {"ios"}));
  EXPECT_FALSE(release_with_modules(known, "1.0.0f1", "X86_64", {"tv"}));
  EXPECT_FALSE(release_with_modules(known, "1.0.0f1", "x86_64", {}));
  EXPECT_FALSE(release_with_modules(release("1.0.0f1", {download("X86_64", {})}), "1.0.0f1", "X86_64", {}));
}

}  // namespace
}  // namespace quarn_installs::downloads
