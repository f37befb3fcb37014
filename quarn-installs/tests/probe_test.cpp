#include "quarn_installs/probe.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/base64.hpp"
#include "foundation/hex.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_testing/http_server.hpp"
#include "test_support.hpp"

namespace quarn_installs {
namespace {

using quarn_testing::HttpHeaders;
using quarn_testing::HttpRequest;
using quarn_testing::HttpResponse;

constexpr std::chrono::milliseconds kShort{5000};
constexpr const char* kFallingBack =
    "download source: primary source failed its availability probe; falling back to the original source";
constexpr const char* kBothFailed =
    "download source: both the custom and the original source failed their availability probes; attempting the "
    "original source";

class ProbeTest : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override { installs_test::set_up(temp.path()); }

  // Serves `headers` on HEAD and GET of `path`, with a small body.
  void serve(const std::string& path, HttpHeaders headers, int status = 200) {
    server.route("HEAD", path, [=](const HttpRequest&) { return HttpResponse{status, headers, "0123456789"}; });
    server.route("GET", path, [=](const HttpRequest&) { return HttpResponse{status, headers, "0123456789"}; });
  }

  std::size_t count(std::string_view method, std::string_view path) const {
    const auto all = server.requests();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [&](const HttpRequest& r) { return r.method == method && r.path == path; }));
  }

  std::size_t source_lines() const {
    const auto lines = installs_test::log_lines();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("download source:") != std::string::npos;
    }));
  }

  quarn_testing::HttpTestServer server;
};

TEST(AdvertisedChecksum, ReadsTheMd5OfTheHashHeaderElseAPlainQuotedEtag) {
  const std::string md5 = "9e107d9d372bb6826bd81d3542a419d6";
  const std::string md5_base64 = foundation::base64_encode(foundation::hex_decode(md5).value());
  const std::pair<HttpHeaders, std::optional<std::string>> cases[] = {
      {{{"X-Goog-Hash", "crc32c=AAAAAA==, md5=" + md5_base64}}, md5},
      {{{"x-goog-hash", " md5=" + md5 + " "}}, md5},
      {{{"x-goog-hash", "md5=not-a-digest"}, {"etag", "\"" + md5 + "\""}}, std::nullopt},
      {{{"x-goog-hash", "crc32c=AAAAAA=="}, {"etag", "\"" + md5 + "\""}}, std::nullopt},
      {{{"ETag", "\"9E107D9D372BB6826BD81D3542A419D6\""}}, md5},
      {{{"etag", "W/\"" + md5 + "\""}}, std::nullopt},
      {{{"etag", "\"" + md5.substr(1) + "\""}}, std::nullopt},
      {{{"etag", "\"" + md5.substr(1) + "g\""}}, std::nullopt},
      {{{"etag", md5}}, std::nullopt},
      {{}, std::nullopt}};
  for (const auto& [headers, expected] : cases) {
    EXPECT_EQ(advertised_checksum(headers), expected) << (headers.empty() ? "(none)" : headers.front().second);
  }
}

TEST_F(ProbeTest, TheHeadAnswerFillsEveryField) {
  struct Case {
    HttpHeaders headers;
    ProbeInfo expected;
  };
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  const Case cases[] = {
      {{{"Accept-Ranges", "bytes"}, {"ETag", "\"v1\""}, {"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT"}},
       {10, "\"v1\"", {}, std::nullopt, std::nullopt, RangeSupport::Advertised}},
      {{{"accept-ranges", "None "}, {"etag", ""}, {"last-modified", "Tue, 01 Dec 2026 10:00:00 GMT"}},
       {10, "Tue, 01 Dec 2026 10:00:00 GMT", {}, std::nullopt, std::nullopt, RangeSupport::NotAdvertised}},
      {{{"content-disposition", "attachment; filename=\"Editor 4.2.tar.xz\""}, {"etag", "\"" + md5 + "\""}},
       {10, "\"" + md5 + "\"", {}, "Editor 4.2.tar.xz", md5, RangeSupport::NotAdvertised}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = "/file" + std::to_string(i);
    serve(path, cases[i].headers);
    ProbeInfo expected = cases[i].expected;
    expected.final_url = server.url(path);
    EXPECT_EQ(probe_source(server.url(path), kShort), expected) << i;
  }
  EXPECT_EQ(count("HEAD", "/file0"), 1u);
  EXPECT_EQ(count("GET", "/file0"), 0u);
}

TEST_F(ProbeTest, TheFinalUrlIsWhereRedirectsEnded) {
  serve("/real/Editor.tar.xz", {});
  server.route("HEAD", "/moved", [&](const HttpRequest&) {
    return HttpResponse{302, {{"Location", server.url("/real/Editor.tar.xz")}}, ""};
  });
  const auto probe = probe_source(server.url("/moved"), kShort);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->final_url, server.url("/real/Editor.tar.xz"));
}

TEST_F(ProbeTest, NoAnswerGivesNothing) {
  serve("/gone", {{"accept-ranges", "bytes"}}, 404);
  serve("/broken", {}, 500);
  EXPECT_FALSE(probe_source(server.url("/gone"), kShort));
  EXPECT_FALSE(probe_source(server.url("/broken"), kShort));
  const auto file = temp.write_file("local.tar.xz", "local");
  EXPECT_FALSE(probe_source("file://" + file.string(), kShort));
  quarn_testing::HttpTestServer stopped;
  const std::string dead = stopped.url("/x");
  stopped.stop();
  EXPECT_FALSE(probe_source(dead, kShort));
}

TEST_F(ProbeTest, AnUnansweredUrlFallsBackToTheCatalogsOwnSource) {
  serve("/custom/ok", {{"accept-ranges", "bytes"}});
  serve("/custom/missing", {}, 404);
  serve("/catalog/ok", {{"etag", "\"c1\""}});
  serve("/catalog/missing", {}, 503);

  {  // The url answers: the fallback is never asked.
    const auto chosen = choose_reachable_source({.url = server.url("/custom/ok"), .fallback_url = server.url("/catalog/ok")}, kShort);
    EXPECT_EQ(chosen.url, server.url("/custom/ok"));
    EXPECT_EQ(chosen.probe.range_support, RangeSupport::Advertised);
    EXPECT_EQ(count("HEAD", "/catalog/ok"), 0u);
    EXPECT_EQ(source_lines(), 0u);
  }
  {  // No fallback, or one equal to the url: the url with nothing learned, no line.
    for (const auto& fallback : {std::optional<std::string>(), std::optional(server.url("/custom/missing"))}) {
      const auto chosen = choose_reachable_source({.url = server.url("/custom/missing"), .fallback_url = fallback}, kShort);
      EXPECT_EQ(chosen.url, server.url("/custom/missing"));
      EXPECT_EQ(chosen.probe, ProbeInfo{});
    }
    EXPECT_EQ(count("HEAD", "/custom/missing"), 2u);
    EXPECT_EQ(source_lines(), 0u);
  }
  {  // The fallback answers.
    const auto chosen =
        choose_reachable_source({.url = server.url("/custom/missing"), .fallback_url = server.url("/catalog/ok")}, kShort);
    EXPECT_EQ(chosen.url, server.url("/catalog/ok"));
    EXPECT_EQ(chosen.probe.validator, "\"c1\"");
    EXPECT_TRUE(installs_test::logged("quarn-installs/downloads: " + std::string(kFallingBack)));
  }
  {  // Neither answers: the catalog's URL is still the one to try.
    const auto chosen = choose_reachable_source(
        {.url = server.url("/custom/missing"), .fallback_url = server.url("/catalog/missing")}, kShort);
    EXPECT_EQ(chosen.url, server.url("/catalog/missing"));
    EXPECT_EQ(chosen.probe, ProbeInfo{});
    EXPECT_TRUE(installs_test::logged("quarn-installs/downloads: " + std::string(kBothFailed)));
  }
  EXPECT_EQ(source_lines(), 2u);
}

TEST_F(ProbeTest, TheIntegrityNoteSaysWhatTheFinishedFileWillBeCheckedWith) {
  serve("/f", {});
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  const std::string sha1 = std::string(40, 'a');
  const std::string weak_md5 = "installs info: [download-integrity] weak-digest algorithm=md5 host=127.0.0.1";
  const std::string weak_sha1 = "installs info: [download-integrity] weak-digest algorithm=sha1 host=127.0.0.1";
  const std::string unverified = "installs info: [download-integrity] unverified-artifact host=127.0.0.1";
  struct Case {
    std::optional<std::string> integrity;
    std::optional<std::uint64_t> size;
    std::optional<std::string> module_id;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {md5, std::nullopt, std::nullopt, weak_md5},
      {" sha1-" + foundation::base64_encode(foundation::hex_decode(sha1).value()), 10, "android", weak_sha1},
      {"sha256-" + foundation::base64_encode(std::vector<std::uint8_t>(32, 7)), std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, "android", unverified},
      {"  ", 0, std::nullopt, unverified},
      {std::nullopt, 10, "android", std::nullopt},
      {"md5-short", std::nullopt, std::nullopt, unverified},  // unreadable: as good as none
      {"md5-short", 10, std::nullopt, std::nullopt},
  };
  // The remote flag switches no check off, so it changes none of the lines.
  ::setenv("QUARN_FEATURE_FLAGS_JSON", R"({"modules-checksum-validation": false})", 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto before = installs_test::log_lines().size();
    (void)choose_reachable_source(
        {.size_bytes = cases[i].size, .url = server.url("/f"), .integrity = cases[i].integrity, .module_id = cases[i].module_id},
        kShort);
    const auto lines = installs_test::log_lines();
    std::vector<std::string> notes;
    for (auto it = lines.begin() + static_cast<std::ptrdiff_t>(before); it != lines.end(); ++it)
      if (it->find("[download-integrity]") != std::string::npos) notes.push_back(*it);
    if (cases[i].line) {
      EXPECT_EQ(notes, std::vector<std::string>{*cases[i].line}) << i;
    } else {
      EXPECT_TRUE(notes.empty()) << i;
    }
  }
}

TEST_F(ProbeTest, TheNamingGetAsksOnlyWhenNothingWasLearnedAndTheNameIsPoor) {
  server.route("GET", "/download", [](const HttpRequest&) {
    return HttpResponse{200, {{"Content-Disposition", "attachment; filename=Editor.tar.xz"}}, std::string(200000, 'x')};
  });
  server.route("GET", "/missing", [](const HttpRequest&) { return HttpResponse{404, {}, ""}; });
  const DownloadArtifact poor{.url = server.url("/download")};

  const auto learned = complete_probe_for_naming(poor, "seed", poor.url, ProbeInfo{}, kShort);
  EXPECT_EQ(learned.final_url, server.url("/download"));
  EXPECT_EQ(learned.disposition_name, "Editor.tar.xz");
  EXPECT_EQ(learned.range_support, RangeSupport::Unknown);

  // A probe that answered, a good name, a local file: no request.
  ProbeInfo answered;
  answered.final_url = server.url("/download");
  EXPECT_EQ(complete_probe_for_naming(poor, "seed", poor.url, answered, kShort), answered);
  const DownloadArtifact good{.url = server.url("/files/Editor.tar.xz")};
  EXPECT_EQ(complete_probe_for_naming(good, "seed", server.url("/download"), ProbeInfo{}, kShort), ProbeInfo{});
  EXPECT_EQ(complete_probe_for_naming(poor, "seed", "file:///tmp/download", ProbeInfo{}, kShort), ProbeInfo{});
  EXPECT_EQ(count("GET", "/download"), 1u);

  // A failed answer leaves the probe as it was.
  ProbeInfo partial;
  partial.validator = "\"v\"";
  EXPECT_EQ(complete_probe_for_naming(poor, "seed", server.url("/missing"), partial, kShort), partial);
}

}  // namespace
}  // namespace quarn_installs
