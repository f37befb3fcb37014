#include "quarn_releases/eula.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_i18n/i18n.hpp"
#include "quarn_testing/http_server.hpp"
#include "quarn_testing/tls.hpp"

namespace quarn_releases {
namespace {

using eula::Failure;
using eula::FailureKind;
using quarn_testing::HttpRequest;
using quarn_testing::HttpResponse;

TEST(ReleaseNotesUrl, StreamsAndLocales) {
  const struct {
    const char* version;
    std::size_t language;
    const char* url;
  } cases[] = {
      {"2022.3.1f1", 1, "https://vorna3d.com/releases/editor/whats-new/2022.3.1f1#notes"},
      {"6000.0.0b5", 1, "https://vorna3d.com/releases/editor/beta/6000.0.0b5#notes"},
      {"2023.3.0a10", 1, "https://vorna3d.com/releases/editor/alpha/2023.3.0a10#notes"},
      {"6000.0.0B5", 1, "https://vorna3d.com/releases/editor/whats-new/6000.0.0B5#notes"},
      {"6000.0", 1, "https://vorna3d.com/releases/editor/whats-new/6000.0#notes"},
      {"6000.0.1b2.a7", 1, "https://vorna3d.com/releases/editor/beta/6000.0.1b2.a7#notes"},
      {"6000.0.x1a", 1, "https://vorna3d.com/releases/editor/whats-new/6000.0.x1a#notes"},
      {"6000.0.0b5", 5, "https://vorna3d.com/kr/releases/editor/beta/6000.0.0b5#notes"},
      {"6000.0.0f1", 4, "https://vorna3d.com/ja/releases/editor/whats-new/6000.0.0f1#notes"},
      {"6000.0.0f1", 8, "https://vorna3d.com/cn/releases/editor/whats-new/6000.0.0f1#notes"},
      {"6000.0.0f1", 9, "https://vorna3d.com/cn/releases/editor/whats-new/6000.0.0f1#notes"},
      {"6000.0.0f1", 6, "https://vorna3d.com/releases/editor/whats-new/6000.0.0f1#notes"},
      {"6000.0.0f1", 0, "https://vorna3d.com/releases/editor/whats-new/6000.0.0f1#notes"},
  };
  for (const auto& c : cases) {
    quarn_i18n::set_current_locale_index(c.language);
    EXPECT_EQ(release_notes_url(c.version), c.url) << c.version << " " << c.language;
  }
}

std::string document(std::string_view licence_element) {
  return "<?xml version=\"1.0\"?>\n<sdk:repository xmlns:sdk=\"http://example/sdk\">" + std::string(licence_element) +
         "<other/></sdk:repository>";
}

TEST(LicenceDocument, TextOfTheFirstMatchingElement) {
  const struct {
    std::string doc;
    std::string text;
  } cases[] = {
      {document(R"(<license id="android-sdk-license" type="text">Terms &amp; &lt;conditions&gt; &apos;&quot; &#65;&#x42;
  line two</license>)"),
       "Terms & <conditions> '\" AB\n  line two"},
      {document(R"(<license id="other">no</license><license id="android-sdk-license">first</license>)"
                R"(<license id="android-sdk-license">second</license>)"),
       "first"},
      {document(R"(<license id="android-sdk-license">a<![CDATA[<b>&amp;]]>c</license>)"), "a<b>&amp;c"},
      {document(R"(<license id="android-sdk-license">before<!-- note -->after</license>)"), "before"},
      {document(R"(<license id="android-sdk-license">before<em>x</em>after</license>)"), "before"},
      {document(R"(<license id="android-sdk-license"/>)"), ""},
      {document(R"(<license id="other">x</license>)"), ""},
      {R"(<license id="android-sdk-license">the root itself</license>)", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(eula::licence_in_document(c.doc), c.text) << c.doc;

  const Failure malformed{FailureKind::Malformed, std::nullopt};
  for (const std::string& broken :
       {document(R"(<license id="android-sdk-license">&copy;</license>)"),
        std::string("<!DOCTYPE r [<!ENTITY e \"x\">]><r><license id=\"android-sdk-license\">&e;</license></r>"),
        std::string("<r><license id=\"android-sdk-license\">x</licence></r>"), std::string("just text"), std::string(""),
        std::string("<r><license id=\"android-sdk-license\">open")}) {
    EXPECT_EQ(eula::licence_in_document(broken).error(), malformed) << broken;
  }
  const std::string limit(256 * 1024, 'x');
  EXPECT_EQ(eula::licence_in_document(document("<license id=\"android-sdk-license\">" + limit + "</license>"))->size(),
            limit.size());
  EXPECT_EQ(eula::licence_in_document(document("<license id=\"android-sdk-license\">" + limit + "y</license>")).error(),
            (Failure{FailureKind::TooLarge, std::nullopt}));
}

// The licence host over https on the loopback address, trusted for the test.
class LicenceFetch : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("NODE_EXTRA_CA_CERTS", cert.certificate_file.c_str(), 1); }
  std::expected<std::string, Failure> text(std::string_view path, eula::Options options = {}) {
    return eula::module_eula_text(eula::kAndroidModule, server.url(path), eula::fetch_eula_once, options);
  }
  void redirect(const std::string& from, std::string to) {
    server.route("GET", from, [to](const HttpRequest&) { return HttpResponse{.status = 302, .headers = {{"LoCaTiOn", to}}}; });
  }
  void serve(const std::string& path, std::string body) {
    server.route("GET", path, [body](const HttpRequest&) { return HttpResponse{.body = body}; });
  }

  foundation_testing::TempDir folder;
  quarn_testing::TestCertificate cert = quarn_testing::make_test_certificate(folder.path());
  quarn_testing::HttpTestServer server{{"127.0.0.1", quarn_testing::TlsFiles{cert.certificate_file.string(), cert.key_file.string()}}};
};

TEST_F(LicenceFetch, RedirectsAreFollowedThreeTimes) {
  serve("/doc.xml", document(R"(<license id="android-sdk-license">Terms</license>)"));
  redirect("/r1", "/r2");
  redirect("/r2", "r3");
  redirect("/r3", server.url("/doc.xml"));
  EXPECT_EQ(text("/r1"), "Terms");
  redirect("/r0", "/r1");
  EXPECT_EQ(text("/r0").error(), (Failure{FailureKind::TooManyRedirects, std::nullopt}));
  EXPECT_EQ(server.request_count("/doc.xml"), 1u);

  // Only https, for the first URL and for every hop.
  redirect("/down", "http://127.0.0.1:" + std::to_string(server.port()) + "/doc.xml");
  EXPECT_EQ(text("/down").error(), (Failure{FailureKind::UnusableUrl, std::nullopt}));
  EXPECT_EQ(eula::module_eula_text(eula::kAndroidModule, "http://127.0.0.1/doc.xml", eula::fetch_eula_once).error(),
            (Failure{FailureKind::UnusableUrl, std::nullopt}));
  EXPECT_EQ(eula::module_eula_text(eula::kAndroidModule, "not a url", eula::fetch_eula_once).error(),
            (Failure{FailureKind::UnusableUrl, std::nullopt}));
  server.route("GET", "/bare", [](const HttpRequest&) { return HttpResponse{.status = 301}; });
  EXPECT_EQ(text("/bare").error(), (Failure{FailureKind::HttpStatus, 301}));
  server.route("GET", "/gone", [](const HttpRequest&) { return HttpResponse{.status = 404}; });
  EXPECT_EQ(text("/gone").error(), (Failure{FailureKind::HttpStatus, 404}));
}

TEST_F(LicenceFetch, OtherModulesNeedNoRequest) {
  EXPECT_EQ(eula::module_eula_text("android", server.url("/doc.xml"), eula::fetch_eula_once), "");
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(LicenceFetch, DocumentSizeLimit) {
  // Exactly 4 MiB is read; one byte more is not, declared or streamed.
  const std::string head = "<r><license id=\"android-sdk-license\">ok</license><pad>";
  const std::string tail = "</pad></r>";
  const std::string exact = head + std::string(eula::kDocumentLimit - head.size() - tail.size(), 'p') + tail;
  serve("/exact", exact);
  EXPECT_EQ(text("/exact"), "ok");
  serve("/over", exact + " ");
  EXPECT_EQ(text("/over").error(), (Failure{FailureKind::TooLarge, std::nullopt}));
  server.route("GET", "/streamed", [&](const HttpRequest&) {
    return HttpResponse{.headers = {{"Transfer-Encoding", "chunked"}}, .body = "6\r\nabcdef\r\n0\r\n\r\n"};
  });
  EXPECT_EQ(text("/streamed").error(), (Failure{FailureKind::Malformed, std::nullopt}));
}

TEST_F(LicenceFetch, TheTimeBudgetCoversEveryRequest) {
  server.route("GET", "/slow1", [&](const HttpRequest&) {
    return HttpResponse{.status = 302, .headers = {{"Location", "/slow2"}}, .delay = std::chrono::milliseconds(400)};
  });
  server.route("GET", "/slow2", [&](const HttpRequest&) {
    return HttpResponse{.status = 302, .headers = {{"Location", "/slow3"}}, .delay = std::chrono::milliseconds(400)};
  });
  serve("/slow3", document(R"(<license id="android-sdk-license">late</license>)"));
  EXPECT_EQ(text("/slow1", {.budget = std::chrono::milliseconds(600)}).error(),
            (Failure{FailureKind::Transport, std::nullopt}));
  EXPECT_EQ(server.request_count("/slow3"), 0u);
}

}  // namespace
}  // namespace quarn_releases
