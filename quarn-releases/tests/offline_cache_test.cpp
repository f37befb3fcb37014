#include <gtest/gtest.h>

#include "quarn_i18n/i18n.hpp"
#include "quarn_releases/catalog.hpp"
#include "quarn_releases/caches.hpp"
#include "quarn_releases/releases.hpp"
#include "quarn_testing/config_home.hpp"
#include "quarn_testing/http_server.hpp"

namespace quarn_releases {
namespace {

using quarn_testing::HttpRequest;
using quarn_testing::HttpResponse;

constexpr std::string_view kVersion = "6000.0.23f1";

// One release with an editor download and one module, as the catalog sends it.
std::string answer(std::string_view module_integrity) {
  return R"({"data":{"getVornaReleases":{"edges":[{"node":{"version":"6000.0.23f1","stream":"LTS",
    "downloads":[{"url":"https://download.vorna3d.com/e.tar.xz","integrity":"sha256-e","platform":"LINUX",
      "architecture":"X86_64","modules":[{"id":"android","url":"https://download.vorna3d.com/a.zip",
      "integrity":")" + std::string(module_integrity) + R"("}]}]}}]}}})";
}

// The key under which the catalog's release fetch keeps its answer.
std::string cache_key(const std::string& endpoint) {
  return endpoint + "|" + releases::language_tag() +
         R"(|QUARN__getVornaReleases|{"architecture":["X86_64"],"platform":["LINUX"],"skip":0,"limit":25,)"
         R"("orderBy":"RELEASE_DATE_ASC","version":"6000.0.23f1"})";
}

class OfflineCache : public quarn_testing::ConfigHomeTest {
 protected:
  void SetUp() override {
    ConfigHomeTest::SetUp();
    quarn_i18n::set_current_locale_index(1);
    server.route("POST", "/graphql", [this](const HttpRequest&) { return HttpResponse{.status = 200, .body = served}; });
  }
  std::string endpoint() const { return server.url("/graphql"); }
  quarn_testing::HttpTestServer server;
  std::string served = answer("sha256-a");
};

TEST_F(OfflineCache, AReleaseServedInThisRunIsAnsweredAsVouching) {
  ASSERT_TRUE(releases::fetch_release(endpoint(), kVersion, "LINUX", "X86_64"));
  server.stop();
  for (const auto& found : {vouched_release(endpoint(), kVersion, "x86_64"), vouched_editor_release(endpoint(), kVersion, "X86_64")}) {
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->vouches_for_no_install);
    EXPECT_EQ(found->release.version, kVersion);
    EXPECT_EQ(found->release.downloads.at(0).modules.size(), 1u);
  }
  // Another endpoint, architecture or version has no entry; no endpoint asks nothing.
  EXPECT_FALSE(vouched_release(std::string("https://other.example/graphql"), kVersion, "X86_64"));
  EXPECT_FALSE(vouched_release(endpoint(), kVersion, "ARM64"));
  EXPECT_FALSE(vouched_release(endpoint(), "6000.0.24f1", "X86_64"));
  EXPECT_FALSE(vouched_release(std::nullopt, kVersion, "X86_64"));
}

// The cache file outlives the run; what it holds was vouched by an earlier
// run, which proves nothing now.
TEST_F(OfflineCache, ACachedReleaseNotServedInThisRunVouchesForNoInstall) {
  releases::store_answer(cache_key(endpoint()), answer("sha256-a"));
  const auto general = vouched_release(endpoint(), kVersion, "X86_64");
  ASSERT_TRUE(general);
  EXPECT_TRUE(general->vouches_for_no_install);
  EXPECT_EQ(general->release.version, kVersion);
  ASSERT_TRUE(vouched_editor_release(endpoint(), kVersion, "X86_64"));
  EXPECT_TRUE(vouched_editor_release(endpoint(), kVersion, "X86_64")->vouches_for_no_install);
  EXPECT_EQ(server.request_count("/graphql"), 0u);
}

// The editor lookup vouches for the editor archive alone; the general one
// wants every module record too.
TEST_F(OfflineCache, TheEditorLookupAsksOnlyForTheEditorDownload) {
  served = answer("sha256-other");
  ASSERT_TRUE(releases::fetch_release(endpoint(), kVersion, "LINUX", "X86_64"));
  // The cache now holds a module record the catalog never served.
  releases::store_answer(cache_key(endpoint()), answer("sha256-a"));
  EXPECT_FALSE(vouched_editor_release(endpoint(), kVersion, "X86_64")->vouches_for_no_install);
  EXPECT_TRUE(vouched_release(endpoint(), kVersion, "X86_64")->vouches_for_no_install);
}

}  // namespace
}  // namespace quarn_releases
