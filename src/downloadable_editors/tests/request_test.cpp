#include <gtest/gtest.h>

#include <filesystem>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_cloud_config/urls.hpp"
#include "quarn_releases/vouched.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_testing/config_home.hpp"
#include "quarn_testing/http_server.hpp"
#include "quarn_zeph/downloadable_editors.hpp"

namespace quarn_zeph::downloadable_editors {
namespace {

using quarn_testing::HttpRequest;
using quarn_testing::HttpResponse;

std::string answer_of(std::string_view version) {
  return R"({"data":{"LTS":[{"latestVornaRelease":{"version":")" + std::string(version) +
         R"(","stream":"LTS","downloads":[{"url":"https://download.vorna3d.com/e.tar.xz","platform":"LINUX",)"
         R"("architecture":"X86_64"}]}}],"BETA":[],"TECH":null}})";
}
constexpr std::string_view kEmpty = R"({"data":{"LTS":[],"BETA":[]}})";

class DownloadableEditorsRequest : public quarn_testing::ConfigHomeTest {
 protected:
  void SetUp() override {
    ConfigHomeTest::SetUp();
    quarn_cloud_config::CloudConfig config;
    config.tessivo = endpoint();
    quarn_cloud_config::set_cloud_config(config);
    server.route("POST", "/graphql", [this](const HttpRequest&) { return reply; });
  }
  std::string endpoint() const { return server.url("/graphql"); }
  std::string key(std::string_view language = "en-US") const { return cache_key(endpoint(), {"X86_64"}, language); }
  void cache(std::string_view version) { store_downloadable_editors_answer(key(), answer_of(version)); }
  std::size_t requests() const { return server.request_count("/graphql"); }
  // Every log file under the configuration directory, as one text.
  std::string logs() const {
    std::string all;
    if (!std::filesystem::exists(config())) return all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(config())) {
      if (entry.is_regular_file() && entry.path().string().find("log") != std::string::npos)
        all += foundation_testing::read_file(entry.path());
    }
    return all;
  }
  static std::optional<std::string> first_version(const DownloadableEditors& result) {
    if (!result.entries || result.entries->empty()) return std::nullopt;
    return result.entries->front().release.version;
  }

  quarn_testing::HttpTestServer server;
  HttpResponse reply{.status = 200, .body = answer_of("2022.3.5f1")};
};

TEST_F(DownloadableEditorsRequest, ALiveAnswerIsPostedReadVouchedAndStored) {
  const auto result = request_downloadable_editors("en-US");
  EXPECT_EQ(first_version(result), "2022.3.5f1");
  EXPECT_FALSE(result.request_failed);
  ASSERT_EQ(requests(), 1u);
  const HttpRequest request = server.requests().at(0);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("x-client-name"), "QUARN");
  EXPECT_EQ(request.header("Accept-Language"), "en-US");
  const auto body = *quarn_store::parse_json(request.body);
  EXPECT_EQ(body["operationName"], "QUARN__getVornaReleaseMajorVersionsByStream");
  EXPECT_EQ(quarn_store::to_json_text(body["variables"]), R"({"platform":["LINUX"],"architecture":["X86_64"]})");
  EXPECT_EQ(key(), "LINUX|X86_64|en-US|" + endpoint());
  EXPECT_EQ(cached_answer(key()), quarn_store::to_json_text(*quarn_store::parse_json(answer_of("2022.3.5f1"))));
  EXPECT_TRUE(quarn_releases::vouched::is_release_vouched(result.entries->front().release));
  // Another language has its own key: nothing cached for it.
  EXPECT_FALSE(cached_answer(key("de-DE")));
}

TEST_F(DownloadableEditorsRequest, NoEndpointNoRequest) {
  quarn_cloud_config::set_cloud_config({});
  cache("2022.3.5f1");
  const auto result = request_downloadable_editors("en-US");
  EXPECT_FALSE(result.entries);
  EXPECT_FALSE(result.request_failed);
  EXPECT_EQ(requests(), 0u);
}

// The failure table: what the page gets, with and without a cached answer.
TEST_F(DownloadableEditorsRequest, FailureTable) {
  struct Row {
    const char* situation;
    HttpResponse reply;
    bool cached;
    std::optional<std::string> listed;
    bool failed;
    const char* log;
  };
  const Row rows[] = {
      {"transport failure, no cache", {.drop_connection = true}, false, std::nullopt, true,
       "downloadable editors: request failed: "},
      {"transport failure, cache", {.drop_connection = true}, true, "2021.3.1f1", true,
       "downloadable editors: request failed: "},
      {"404 with cache", {.status = 404}, true, std::nullopt, true, "downloadable editors: Tessivo answered HTTP 404"},
      {"503 with cache", {.status = 503}, true, "2021.3.1f1", true, "downloadable editors: Tessivo answered HTTP 503"},
      {"408 with cache", {.status = 408}, true, "2021.3.1f1", true, "downloadable editors: Tessivo answered HTTP 408"},
      {"429 with cache", {.status = 429}, true, "2021.3.1f1", true, "downloadable editors: Tessivo answered HTTP 429"},
      {"2xx unreadable, cache", {.status = 200, .body = "not json"}, true, "2021.3.1f1", false, nullptr},
      {"2xx with errors, cache", {.status = 200, .body = R"({"errors":[{"message":"x"}],"data":{}})"}, true,
       "2021.3.1f1", false, nullptr},
      {"2xx empty list, cache", {.status = 200, .body = std::string(kEmpty)}, true, std::nullopt, false, nullptr},
  };
  for (const Row& row : rows) {
    std::filesystem::remove_all(config());
    if (row.cached) cache("2021.3.1f1");
    reply = row.reply;
    const std::size_t before = requests();
    const auto result = request_downloadable_editors("en-US");
    EXPECT_EQ(first_version(result), row.listed) << row.situation;
    EXPECT_EQ(result.request_failed, row.failed) << row.situation;
    EXPECT_EQ(requests(), before + 1) << row.situation;
    if (row.log != nullptr) {
      EXPECT_NE(logs().find(row.log), std::string::npos) << row.situation;
    }
    // A failure or an empty answer never replaces the cached one.
    if (row.cached) {
      EXPECT_TRUE(cached_answer(key())) << row.situation;
    }
  }
}

TEST_F(DownloadableEditorsRequest, AnswerReader) {
  EXPECT_EQ(read_answer("{").error(), "cannot parse the downloadable editors response");
  EXPECT_EQ(read_answer(R"({"errors":[{}]})").error(), "the downloadable editors response carried errors");
  EXPECT_EQ(read_answer(R"({"errors":[]})").error(), "the downloadable editors response carried no data");
  EXPECT_EQ(read_answer(R"({"data":null})").error(), "the downloadable editors response carried no data");
  EXPECT_EQ(read_answer(answer_of("6000.0.1f1"))->size(), 1u);
  EXPECT_TRUE(read_answer(kEmpty)->empty());
  EXPECT_EQ(settle_answer({Outcome::Refused, {}}, key()).error(), kRequestFailed);
  EXPECT_EQ(settle_answer({Outcome::Unreachable, {}}, key()).error(), kRequestFailed);
}

}  // namespace
}  // namespace quarn_zeph::downloadable_editors
