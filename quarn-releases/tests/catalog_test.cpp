#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <mutex>

#include "quarn_i18n/i18n.hpp"
#include "quarn_releases/caches.hpp"
#include "quarn_releases/catalog.hpp"
#include "quarn_releases/cdn.hpp"
#include "quarn_releases/vouched.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_testing/http_server.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace quarn_releases::releases {
namespace {

namespace tessivo = quarn_releases_core::tessivo;
using quarn_releases_core::JsonValue;
using quarn_testing::HttpRequest;
using quarn_testing::HttpResponse;

JsonValue json(std::string_view text) { return *quarn_store::parse_json(text); }

std::string node(std::string_view version, std::string_view architecture = "X86_64", std::string_view extra = "") {
  return R"({"node":{"version":")" + std::string(version) + R"(","stream":"LTS")" + std::string(extra) +
         R"(,"downloads":[{"url":"https://d/)" + std::string(version) + R"(.tar.xz","platform":"LINUX","architecture":")" +
         std::string(architecture) + R"(","modules":[{"id":"android","url":"https://d/a.zip"}]}]}})";
}

std::string answer(std::string_view field, const std::vector<std::string>& nodes) {
  std::string edges;
  for (const auto& n : nodes) edges += (edges.empty() ? "" : ",") + n;
  return R"({"data":{")" + std::string(field) + R"(":{"edges":[)" + edges + "]}}}";
}

HttpResponse reply(int status, std::string body = {}) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

// The catalog: answers come from a queue (the last one repeats), every
// request is kept.
class Catalog : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
    ::unsetenv("VELTRANE_ENV_SLOT");
    quarn_i18n::set_current_locale_index(quarn_i18n::kEnglish);
    server.route("POST", "/graphql", [this](const HttpRequest&) {
      std::lock_guard lock(mutex);
      HttpResponse next = answers.front();
      if (answers.size() > 1) answers.pop_front();
      return next;
    });
    options.pause = [this](std::chrono::nanoseconds pause) {
      pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(pause).count());
    };
  }
  void answer_with(std::vector<HttpResponse> queue) {
    std::lock_guard lock(mutex);
    answers.assign(queue.begin(), queue.end());
  }
  std::string endpoint() const { return server.url("/graphql"); }
  std::size_t requests() const { return server.request_count("/graphql"); }
  JsonValue last_body() const { return json(server.requests().back().body); }

  quarn_testing::HttpTestServer server;
  std::mutex mutex;
  std::deque<HttpResponse> answers{reply(500)};
  std::vector<long> pauses;
  CatalogOptions options;
};

TEST_F(Catalog, AVersionLookupPostsTheQueryStoresAndVouchesTheAnswer) {
  quarn_i18n::set_current_locale_index(0);
  const std::string body = answer("getVornaReleases", {node("6000.0.23f1"), node("6000.0.23f1", "ARM64")});
  answer_with({reply(200, body)});
  const auto entries = version_entries(endpoint(), "6000.0.23f1", options);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[1].architecture, "ARM64");

  const HttpRequest request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) names.push_back(name);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("x-client-name"), "QUARN");
  EXPECT_EQ(request.header("Accept-Language"), "de-DE");
  const auto at = [&](std::string_view name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  EXPECT_LT(at("Content-Type"), at("x-client-name"));
  EXPECT_LT(at("x-client-name"), at("Accept-Language"));

  const std::string variables =
      R"({"architecture":["X86_64","ARM64"],"platform":["LINUX"],"skip":0,"limit":1,"orderBy":"RELEASE_DATE_ASC","version":"6000.0.23f1"})";
  EXPECT_EQ(request.body, tessivo::graphql_request(tessivo::releases_operation,
                                                   tessivo::releases_query_text(tessivo::releases_operation, false),
                                                   json(variables)));
  const std::string key = endpoint() + "|de-DE|QUARN__getVornaReleases|" + variables;
  EXPECT_EQ(cached_answer(key), quarn_store::to_json_text(json(body)));
  quarn_releases_core::model::Release release = (*entries)[0].release;
  EXPECT_TRUE(vouched::is_release_vouched(release));
}

TEST_F(Catalog, VersionTextsThatCannotBeSentMakeNoRequest) {
  for (const char* version : {"6000.0.23f1 x", "6000+1", "6000_0", ""}) {
    EXPECT_EQ(version_entries(endpoint(), version, options), std::vector<ReleaseEntry>{}) << version;
    EXPECT_FALSE(fetch_release(endpoint(), version, "LINUX", "X86_64", options)) << version;
    EXPECT_EQ(short_revision(endpoint(), version, "X86_64", options).outcome, ShortRevisionAnswer::Outcome::NotFound);
    EXPECT_FALSE(release_for_arch(endpoint(), version, "X86_64", options));
  }
  EXPECT_FALSE(missing_and_nearest(endpoint(), "6000+1", "en-US", options));
  EXPECT_FALSE(release_for_arch(endpoint(), "6000.0.23f1", "aarch64", options));
  EXPECT_EQ(requests(), 0u);
  answer_with({reply(200, answer("getVornaReleases", {}))});
  EXPECT_TRUE(version_entries(endpoint(), "6000.0.0b5-x", options));
  EXPECT_EQ(requests(), 1u);
}

TEST_F(Catalog, ARefusalEndsAtOnceWithoutTheCache) {
  store_answer(endpoint() + "|en-US|QUARN__getVornaReleases|" +
                   R"({"architecture":["X86_64"],"platform":["LINUX"],"skip":0,"limit":25,"orderBy":"RELEASE_DATE_ASC","version":"6000.0.23f1"})",
               answer("getVornaReleases", {node("6000.0.23f1")}));
  answer_with({reply(404)});
  EXPECT_FALSE(fetch_release(endpoint(), "6000.0.23f1", "LINUX", "X86_64", options));
  EXPECT_EQ(requests(), 1u);
  EXPECT_TRUE(pauses.empty());

  // The same cached answer serves when the catalog cannot be reached.
  answer_with({reply(503)});
  const auto cached = fetch_release(endpoint(), "6000.0.23f1", "LINUX", "X86_64", options);
  ASSERT_TRUE(cached);
  EXPECT_TRUE(cached->from_disk_cache);
  EXPECT_EQ(requests(), 4u);
  EXPECT_EQ(pauses, (std::vector<long>{300, 600}));
}

TEST_F(Catalog, UnreadableAnswersTurnToTheCacheAndAreNeverAnEmptyList) {
  const std::vector<std::pair<const char*, HttpResponse>> cases = {
      {"errors without data", reply(200, R"({"errors":[{"message":"boom"}]})")},
      {"errors with data", reply(200, R"({"errors":[{"message":"boom"}],"data":{"getVornaReleases":{"edges":[]}}})")},
      {"not JSON", reply(200, "<html>")},
      {"no list", reply(200, R"({"data":{}})")},
  };
  for (const auto& [name, response] : cases) {
    answer_with({response});
    EXPECT_EQ(version_entries(endpoint(), "6000.0.23f1", options), std::nullopt) << name;
  }
  // With an answer cached under the key, that answer is the result.
  answer_with({reply(200, answer("getVornaReleases", {node("6000.0.23f1")}))});
  ASSERT_EQ(version_entries(endpoint(), "6000.0.23f1", options)->size(), 1u);
  for (const auto& [name, response] : cases) {
    answer_with({response});
    const auto entries = version_entries(endpoint(), "6000.0.23f1", options);
    ASSERT_TRUE(entries) << name;
    EXPECT_EQ(entries->size(), 1u) << name;
  }
}

TEST_F(Catalog, AnEmptyAnswerIsTheResultAndLeavesTheCacheAlone) {
  answer_with({reply(200, answer("getVornaReleases", {node("6000.0.23f1")}))});
  ASSERT_TRUE(version_entries(endpoint(), "6000.0.23f1", options));
  const std::string file = (temp / "vornaquarn/quarn-zeph/tessivo-releases-cache.json").string();
  const std::string before = foundation_testing::read_file(file);
  answer_with({reply(200, answer("getVornaReleases", {}))});
  EXPECT_EQ(version_entries(endpoint(), "6000.0.23f1", options), std::vector<ReleaseEntry>{});
  EXPECT_EQ(foundation_testing::read_file(file), before);
}

TEST_F(Catalog, AStalledCatalogIsUnreachableAndTheCacheAnswers) {
  answer_with({reply(200, answer("getVornaReleases", {node("6000.0.23f1")}))});
  ASSERT_TRUE(fetch_release(endpoint(), "6000.0.23f1", "LINUX", "X86_64", options));
  HttpResponse stalled = reply(200, answer("getVornaReleases", {node("6000.0.23f1")}));
  stalled.stall_after_body_bytes = 3;
  answer_with({stalled});
  options.timeout = std::chrono::milliseconds(300);
  const auto fetched = fetch_release(endpoint(), "6000.0.23f1", "LINUX", "X86_64", options);
  ASSERT_TRUE(fetched);
  EXPECT_TRUE(fetched->from_disk_cache);
  // Three attempts, two pauses between them.
  EXPECT_EQ(pauses, (std::vector<long>{300, 600}));
}

TEST_F(Catalog, FetchReleaseWantsTheExactVersion) {
  answer_with({reply(200, answer("getVornaReleases", {node("2022.3.10f1")}))});
  EXPECT_FALSE(fetch_release(endpoint(), "2022.3.1f1", "LINUX", "X86_64", options));
  answer_with({reply(200, answer("getVornaReleases", {node("2022.3.10f1"), node("2022.3.1f1")}))});
  const auto fetched = fetch_release(endpoint(), "2022.3.1f1", "LINUX", "X86_64", options);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->release.version, "2022.3.1f1");
  EXPECT_FALSE(fetched->from_disk_cache);
}

TEST_F(Catalog, PagesSettleBetweenTheAnswerAndTheArchiveCache) {
  const std::string page = answer("getVornaReleases", {node("2022.3.2f1"), node("2022.3.1f1", "ARM64"), node("2022.3.0f1", "x86_64")});
  answer_with({reply(200, page)});
  const auto live = releases_page(endpoint(), "2022.3", "LTS", 25, options);
  ASSERT_TRUE(live);
  ASSERT_EQ(live->size(), 2u);  // the ARM64-only release has no X86_64 build
  EXPECT_EQ((*live)[1].release.version, "2022.3.0f1");
  EXPECT_EQ(last_body()["variables"].dump(),
            R"({"architecture":["X86_64"],"platform":["LINUX"],"skip":25,"limit":25,"orderBy":"RELEASE_DATE_DESC","version":"2022.3","stream":["LTS"]})");
  EXPECT_TRUE(read_cache_entry(kArchiveCache, "2022.3|LTS|25|LINUX|X86_64|en-US|" + endpoint()));

  answer_with({reply(503)});
  EXPECT_EQ(releases_page(endpoint(), "2022.3", "LTS", 25, options)->size(), 2u);
  answer_with({reply(404)});
  EXPECT_EQ(releases_page(endpoint(), "2022.3", "LTS", 25, options).error(), kPageRefused);
  answer_with({reply(200, R"({"errors":[{"message":"x"}]})")});
  EXPECT_EQ(releases_page(endpoint(), "2022.3", "LTS", 0, options).error(), kPageUnanswered);

  const std::size_t before = requests();
  EXPECT_EQ(releases_page(endpoint(), "2022.3", "lts", 0, options), std::vector<ReleaseEntry>{});
  EXPECT_EQ(releases_page(endpoint(), "6000.0-x", "", 0, options), std::vector<ReleaseEntry>{});
  EXPECT_EQ(requests(), before);

  answer_with({reply(200, page)});
  ASSERT_TRUE(archived_releases_page(endpoint(), "6000.0-x", "", 0, options));
  EXPECT_EQ(last_body()["variables"].dump(),
            R"({"architecture":["X86_64"],"platform":["LINUX"],"skip":0,"limit":25,"orderBy":"RELEASE_DATE_DESC","search":"6000.0-x"})");
  EXPECT_EQ(last_body()["operationName"], "QUARN__getArchivedVornaReleases");
  EXPECT_TRUE(read_cache_entry(kArchiveCache, "search:6000.0-x||0|LINUX|X86_64|en-US|" + endpoint()));
}

TEST_F(Catalog, MissingAndNearest) {
  const std::string body = R"({"data":{"MISSING":{"edges":[)" + node("2022.3.5f1") + "," + node("2022.3.6f1") +
                           R"(]},"NEAREST":{"edges":[)" + node("2022.3.40f1") + "," + node("2023.1.1f1") + "]}}}";
  answer_with({reply(200, body)});
  const auto lookup = missing_and_nearest(endpoint(), "2022.3.5f1", "fr-FR", options);
  ASSERT_TRUE(lookup);
  ASSERT_EQ(lookup->entries.size(), 1u);
  EXPECT_EQ(lookup->entries[0].release.version, "2022.3.5f1");
  ASSERT_TRUE(lookup->nearest);
  EXPECT_EQ(lookup->nearest->version, "2022.3.40f1");
  EXPECT_EQ(server.requests().back().header("Accept-Language"), "fr-FR");
  EXPECT_EQ(last_body()["variables"].dump(),
            R"({"architecture":["X86_64"],"architectureNearest":["X86_64"],"platform":["LINUX"],"limit":25,"orderBy":"RELEASE_DATE_DESC","version":"2022.3.5f1","versionYear":"2022"})");

  // Only a nearest release is still worth storing.
  answer_with({reply(200, R"({"data":{"MISSING":{"edges":[]},"NEAREST":{"edges":[)" + node("2023.1.1f1") + "]}}}")});
  ASSERT_TRUE(missing_and_nearest(endpoint(), "", "fr-FR", options));
  EXPECT_EQ(last_body()["variables"]["limit"], 1);
  answer_with({reply(502)});
  const auto cached = missing_and_nearest(endpoint(), "", "fr-FR", options);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->nearest->version, "2023.1.1f1");
}

TEST_F(Catalog, ShortRevisionOutcomes) {
  const std::string found = R"({"data":{"MISSING":{"edges":[{"node":{"version":"6000.0.1f1","shortRevision":"abc123"}}]}}})";
  answer_with({reply(200, found)});
  EXPECT_EQ(short_revision(endpoint(), "6000.0.1f1", "ARM64", options),
            (ShortRevisionAnswer{ShortRevisionAnswer::Outcome::Found, "abc123"}));
  EXPECT_EQ(last_body()["variables"].dump(), R"({"version":"6000.0.1f1","architecture":["ARM64"],"limit":10})");
  answer_with({reply(200, R"({"data":{"MISSING":{"edges":[{"node":{"version":"6000.0.1f1","shortRevision":""}}]}}})")});
  EXPECT_EQ(short_revision(endpoint(), "6000.0.1f1", "X86_64", options).outcome, ShortRevisionAnswer::Outcome::NotFound);
  for (const HttpResponse& failing : {reply(200, R"({"errors":[{"message":"x"}]})"), reply(404), reply(503)}) {
    answer_with({failing});
    EXPECT_EQ(short_revision(endpoint(), "6000.0.1f1", "X86_64", options).outcome, ShortRevisionAnswer::Outcome::Failed);
  }
}

TEST_F(Catalog, ReleaseLabels) {
  EXPECT_EQ(release_labels(endpoint(), {}, options)->size(), 0u);
  EXPECT_EQ(requests(), 0u);
  answer_with({reply(200, R"({"data":{"getVornaReleases":{"edges":[{"node":{"version":"6000.0.1f1","label":{"labelText":"Known issue","color":null}}}]}}})")});
  const auto labels = release_labels(endpoint(), {"6000.0.1f1", "6000.0.2f1"}, options);
  ASSERT_TRUE(labels);
  ASSERT_EQ(labels->size(), 1u);
  EXPECT_EQ((*labels)[0].label->dump(), R"({"labelText":"Known issue"})");
  EXPECT_EQ(last_body()["variables"].dump(), R"({"versions":["6000.0.1f1","6000.0.2f1"],"limit":2})");
  answer_with({reply(200, R"({"errors":[{"message":"x"}]})")});
  EXPECT_FALSE(release_labels(endpoint(), {"6000.0.1f1"}, options));
}

TEST_F(Catalog, LookupsByArchitectureAndTheMemoryCache) {
  ManifestRelease remembered;
  remembered.architecture = "ARM64";
  remembered.release.version = "6000.0.1f1";
  remembered.release.downloads.push_back({.url = "memory", .platform = "LINUX", .architecture = "ARM64",
                                          .modules = {{.id = "from-memory"}}});
  cache_releases("r1", {remembered});

  // Live answers win in the fresh-first lookup even with a memory entry.
  answer_with({reply(200, answer("getVornaReleases", {node("6000.0.1f1", "ARM64")}))});
  auto fresh = release_for_arch_prefer_fresh(endpoint(), "6000.0.1f1", "arm64", options);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->from_disk_cache);
  EXPECT_EQ(fresh->release.downloads[0].url, "https://d/6000.0.1f1.tar.xz");

  // Only the disk cache answers now: the memory entry wins, flag false.
  answer_with({reply(503)});
  fresh = release_for_arch_prefer_fresh(endpoint(), "6000.0.1f1", "ARM64", options);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->from_disk_cache);
  EXPECT_EQ(fresh->release.downloads[0].url, "memory");

  const std::size_t before = requests();
  auto cached_first = release_for_arch_cached_first(endpoint(), "6000.0.1f1", "ARM64", options);
  EXPECT_EQ(cached_first->release.downloads[0].url, "memory");
  EXPECT_EQ(requests(), before);

  // Without an endpoint the memory answers; modules of arm64 as of ARM64.
  EXPECT_EQ(release_for_arch(std::nullopt, "6000.0.1f1", "ARM64", options)->downloads[0].url, "memory");
  EXPECT_EQ(modules_for_arch(std::nullopt, "6000.0.1f1", "arm64", options).at(0).id, "from-memory");
  EXPECT_EQ(modules_for_arch(std::nullopt, "6000.0.1f1", "ARM64", options).at(0).id, "from-memory");
  EXPECT_TRUE(modules_for_arch(std::nullopt, "6000.0.2f1", "ARM64", options).empty());

  // An ARM64 lookup wants an exact download; X86_64 takes the first one.
  remembered.architecture = "X86_64";
  remembered.release.downloads[0].platform = "MAC";
  cache_releases("r1", {remembered});
  EXPECT_EQ(modules_for_arch(std::nullopt, "6000.0.1f1", "x86_64", options).at(0).id, "from-memory");
  remembered.architecture = "ARM64";
  cache_releases("r1", {remembered});
  EXPECT_TRUE(modules_for_arch(std::nullopt, "6000.0.1f1", "arm64", options).empty());
}

TEST(LanguageTag, FollowsTheChosenLanguage) {
  quarn_i18n::set_current_locale_index(9);
  EXPECT_EQ(language_tag(), "zh-TW");
  quarn_i18n::set_current_locale_index(3);
  EXPECT_EQ(language_tag(), "fr-FR");
}

}  // namespace
}  // namespace quarn_releases::releases
