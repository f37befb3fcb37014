#include <gtest/gtest.h>

#include "quarn_store/json_library.hpp"

#include "quarn_releases_core/manifest.hpp"
#include "quarn_releases_core/retries.hpp"
#include "quarn_store/json.hpp"

namespace quarn_releases_core {
namespace {

JsonValue json(std::string_view text) { return *quarn_store::parse_json(text); }

TEST(DownloadBaseUrl, LowerCaseAOrBAnywhere) {
  EXPECT_EQ(download_base_url("2021.3.4f1"), kEditorDownloadBase);
  EXPECT_EQ(download_base_url("2023.1.0a20"), kPreReleaseDownloadBase);
  EXPECT_EQ(download_base_url("2023.2.0b9"), kPreReleaseDownloadBase);
  EXPECT_EQ(download_base_url("2023.2.0B9"), kEditorDownloadBase);
  EXPECT_EQ(download_base_url("x-custom-ab"), kPreReleaseDownloadBase);
}

TEST(ClassifyManifestResponse, ByStatusAndBody) {
  using Result = std::variant<TransportFailure, HttpAnswer>;
  struct Case {
    Result result;
    int kind;  // 0 parsed, 1 unusable, 2 transient
  };
  const Case cases[] = {
      {HttpAnswer{200, "{}"}, 0},      {HttpAnswer{200, " {\"a\":1}\n"}, 0}, {HttpAnswer{200, "[]"}, 1},
      {HttpAnswer{200, ""}, 1},        {HttpAnswer{200, "{} x"}, 1},        {HttpAnswer{204, ""}, 1},
      {HttpAnswer{301, "{}"}, 1},      {HttpAnswer{403, ""}, 1},            {HttpAnswer{404, ""}, 1},
      {HttpAnswer{408, ""}, 2},        {HttpAnswer{429, ""}, 2},            {HttpAnswer{500, ""}, 2},
      {HttpAnswer{503, ""}, 2},        {HttpAnswer{599, ""}, 2},            {TransportFailure{"reset"}, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_manifest_response(c.result).index(), static_cast<std::size_t>(c.kind));
  const auto transient = std::get<ManifestTransient>(classify_manifest_response(HttpAnswer{503, ""}));
  EXPECT_EQ(std::get<std::uint16_t>(transient.reason), 503);
}

TEST(TokenChecks, RevisionsAndFileNames) {
  EXPECT_TRUE(is_revision_token("abc123DEF"));
  for (const char* bad : {"", "abc-1", "\xc3\xa9t\xc3\xa9"}) EXPECT_FALSE(is_revision_token(bad)) << bad;
  for (const char* good : {"Editor-2023.1_x.tar.xz", "a..b", "x"}) EXPECT_TRUE(is_safe_file_name(good)) << good;
  for (const char* bad : {"", ".hidden", "a/b", "a b", "\xc3\xa9"}) EXPECT_FALSE(is_safe_file_name(bad)) << bad;
}

TEST(ReleaseFromRevisionManifest, ReleaseAndModuleBases) {
  const ManifestEntry entry{"ARM64", json(R"({"version":"6000.1.0b2","url":"ignored"})"), json(R"({
      "version":"9.9.9f9","url":"Editor/x.tar.xz","integrity":"","downloadSize":{"value":1024,"unit":"MEGABYTE"},
      "installedSize":1024,
      "modules":["skip",{"id":"a","url":"rel/a.zip","checksum":"","integrity":"sha1-x",
        "eula":[3,{"url":"u1"},{"url":"u2"}],"destination":"","cmd":"","extractedPathRename":{"from":"f"},
        "subModules":[{"id":"s","url":"http://cdn.example/s.zip","checksum":"md5-y"}]},
        {"id":"b","url":"HTTP://x/b.zip","required":true,"downloadSize":{"value":"7"}}]})"),
                              "r1"};
  const tessivo::ReleaseEntry built = release_from_revision_manifest(entry, kPreReleaseDownloadBase, "LINUX");
  EXPECT_EQ(built.architecture, "ARM64");
  EXPECT_FALSE(built.marked);
  const model::Release& release = built.release;
  EXPECT_EQ(release.version, "6000.1.0b2");
  EXPECT_EQ(release.stream, "BETA");
  ASSERT_EQ(release.downloads.size(), 1u);
  const model::Download& download = release.downloads[0];
  EXPECT_EQ(download.url, std::string(kPreReleaseDownloadBase) + "/r1/Editor/x.tar.xz");
  EXPECT_EQ(download.integrity, std::nullopt);
  EXPECT_EQ(download.downloadSize, (model::DigitalValue{1024, "BYTE"}));
  EXPECT_EQ(download.installedSize, (model::DigitalValue{0, "BYTE"}));
  ASSERT_EQ(download.modules.size(), 2u);
  const model::Module& a = download.modules[0];
  EXPECT_EQ(a.url, std::string(kEditorDownloadBase) + "/r1/rel/a.zip");
  EXPECT_EQ(a.integrity, std::nullopt);  // an empty checksum decides
  ASSERT_EQ(a.eula.size(), 1u);
  EXPECT_EQ(a.eula[0], (model::Eula{"u1", "", ""}));
  EXPECT_EQ(a.destination, std::nullopt);
  EXPECT_EQ(a.cmd, "");
  EXPECT_EQ(a.extractedPathRename, (model::ExtractedPathRename{"f", ""}));
  ASSERT_EQ(a.subModules.size(), 1u);
  EXPECT_EQ(a.subModules[0].url, "https://cdn.example/s.zip");
  EXPECT_EQ(a.subModules[0].integrity, "md5-y");
  EXPECT_EQ(download.modules[1].url, std::string(kEditorDownloadBase) + "/r1/HTTP://x/b.zip");
  EXPECT_EQ(download.modules[1].downloadSize, (model::DigitalValue{0, "BYTE"}));

  const ManifestEntry bare{"X86_64", json("{}"), json("{}"), "r"};
  const auto plain = release_from_manifest(bare, "B", "M", "LINUX").release;
  EXPECT_EQ(plain.version, "");
  EXPECT_EQ(plain.stream, "TECH");
  EXPECT_EQ(plain.downloads[0].url, "B/");
  EXPECT_EQ(plain.downloads[0].downloadSize, std::nullopt);
}

TEST(IsPlainVersionText, LettersDigitsDashesAndDots) {
  EXPECT_TRUE(is_plain_version_text("6000.0.23f1"));
  EXPECT_TRUE(is_plain_version_text("6000.0.0b5-x"));
  for (const char* bad : {"", "6000.0.23f1 ", "6000_0", "1+2"}) EXPECT_FALSE(is_plain_version_text(bad)) << bad;
}

TEST(DownloadModules, ExactMatchElseTheFirstDownload) {
  model::Release release;
  release.downloads.push_back({.platform = "MAC", .architecture = "x86_64", .modules = {{.id = "mac"}}});
  release.downloads.push_back({.platform = "LINUX", .architecture = "ARM64", .modules = {{.id = "arm"}}});
  EXPECT_EQ(download_modules(release, "LINUX", "ARM64", true).at(0).id, "arm");
  EXPECT_EQ(download_modules(release, "LINUX", "X86_64", false).at(0).id, "mac");
  EXPECT_TRUE(download_modules(release, "LINUX", "X86_64", true).empty());
  EXPECT_EQ(download_modules(release, "MAC", "X86_64", true).at(0).id, "mac");  // case folded in strict mode
  EXPECT_TRUE(download_modules(model::Release{}, "LINUX", "X86_64", false).empty());
}

TEST(RequestWithRetries, Schedules) {
  struct Case {
    std::vector<int> statuses;  // 0: a transport failure
    std::uint32_t limit;
    std::optional<RetryFailure> failure;
    std::vector<int> pauses_ms;
  };
  const Case cases[] = {
      {{200}, 3, std::nullopt, {}},
      {{204}, 3, std::nullopt, {}},
      {{404}, 3, RetryFailure::Rejected, {}},
      {{503, 503, 503}, 3, RetryFailure::Exhausted, {300, 600}},
      {{429, 200}, 3, std::nullopt, {300}},
      {{500, 404}, 3, RetryFailure::Rejected, {300}},
      {{0}, 0, RetryFailure::Exhausted, {}},
      {{0, 0, 0, 0, 0}, 5, RetryFailure::Exhausted, {300, 600, 1200, 2000}},
      {{301}, 3, RetryFailure::Rejected, {}},
      {{408, 0, 200}, 3, std::nullopt, {300, 600}},
  };
  for (const Case& c : cases) {
    std::size_t calls = 0;
    std::vector<int> pauses;
    const auto result = request_with_retries(
        [&]() -> std::variant<TransportFailure, HttpAnswer> {
          const int status = c.statuses.at(calls++);
          if (status == 0) return TransportFailure{"down"};
          return HttpAnswer{static_cast<std::uint16_t>(status), "body" + std::to_string(calls)};
        },
        c.limit, [&](std::chrono::nanoseconds pause) {
          pauses.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(pause).count()));
        });
    EXPECT_EQ(calls, c.statuses.size());
    EXPECT_EQ(pauses, c.pauses_ms);
    if (c.failure) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.failure);
    } else {
      ASSERT_TRUE(result);
      EXPECT_EQ(*result, "body" + std::to_string(calls));
    }
  }
}

TEST(ParseReleasesAnswer, OneDocumentOnly) {
  EXPECT_EQ(parse_releases_answer(R"({"results":[{"version":"1.0.0f1"}]})" "\n")->size(), 1u);
  EXPECT_FALSE(parse_releases_answer(R"({"results":[]} {})"));
  EXPECT_FALSE(parse_releases_answer("nope"));
}

}  // namespace
}  // namespace quarn_releases_core
