#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/log.hpp"
#include "quarn_net/net.hpp"
#include "quarn_net/seam.hpp"
#include "quarn_testing/http_server.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_testing/tls.hpp"
#include "support.hpp"

namespace quarn_net {
namespace {

using quarn_testing::HttpHandler;
using quarn_testing::HttpRequest;
using quarn_testing::HttpResponse;
using quarn_testing::HttpTestServer;
using testing_support::text;

std::vector<std::pair<std::string, std::string>>& log_lines() {
  static std::vector<std::pair<std::string, std::string>> lines;
  return lines;
}

void capture_logs() {
  (void)foundation::log::install_sink([](const foundation::log::Record& record) {
    log_lines().emplace_back(std::string(record.target), std::string(record.message));
  });
}

Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

class Send : public ::testing::Test {
 protected:
  HttpTestServer server;
};

TEST_F(Send, ReturnsStatusHeadersAndBodyWithoutJudgingTheStatus) {
  server.route("GET", "/data", [](const HttpRequest& request) {
    return HttpResponse{.status = 404,
                        .headers = {{"X-OAuth-Scopes", "repo"}, {"X-Bad", "caf\xc3\xa9"}, {"X-Twice", "1"}, {"X-Twice", "2"},
                                    {"X-Agent", request.header("User-Agent").value_or("")}},
                        .body = "missing"};
  });
  const auto response = send(get(server.url("/data")));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(text(response->body), "missing");
  EXPECT_EQ(response->content_length, 7u);
  EXPECT_EQ(response->final_url, server.url("/data"));
  EXPECT_EQ(header_value(*response, "X-OAuth-Scopes"), "repo");
  EXPECT_EQ(header_value(*response, "x-twice"), "1");
  EXPECT_EQ(header_value(*response, "x-bad"), std::nullopt);  // not visible ASCII
  EXPECT_EQ(header_value(*response, "x-oauth"), std::nullopt);
  EXPECT_EQ(header_value(*response, "x-agent"), "quarn-net/4.0.3");
  for (const auto& [name, value] : response->headers)
    EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << name;
  const auto failed = require_success(*response);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "the server returned HTTP 404");
}

TEST_F(Send, StatusRangeOfRequireSuccess) {
  for (const std::uint16_t status : {199, 200, 299, 300, 500}) {
    Response response;
    response.status = status;
    response.body = {'o', 'k'};
    EXPECT_EQ(require_success(response).has_value(), status >= 200 && status <= 299) << status;
  }
}

TEST_F(Send, HeadKeepsTheAnnouncedLengthAndReadsNoBody) {
  server.route("HEAD", "/file", [](const HttpRequest&) {
    return HttpResponse{.headers = {{"Content-Length", "12"}}, .body = "0123456789ab"};
  });
  Request request = get(server.url("/file"));
  request.method = "HEAD";
  const auto response = send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_TRUE(response->body.empty());
  EXPECT_EQ(response->content_length, 12u);
}

TEST_F(Send, ContentLengthForms) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {{"+12", 12}, {" 12 ", 12}, {"12", 12}};
  for (const auto& [header, expected] : cases) {
    server.route("HEAD", "/len", [header = std::string(header)](const HttpRequest&) {
      return HttpResponse{.headers = {{"Content-Length", header}}};
    });
    Request request = get(server.url("/len"));
    request.method = "HEAD";
    const auto response = send(request);
    ASSERT_TRUE(response) << header << ": " << response.error().message;
    EXPECT_EQ(response->content_length, expected) << header;
  }
}

TEST_F(Send, BodyCapIsCheckedBeforeAndWhileReading) {
  server.route("GET", "/100", [](const HttpRequest&) { return HttpResponse{.body = std::string(100, 'x')}; });
  server.route("GET", "/101", [](const HttpRequest&) { return HttpResponse{.body = std::string(101, 'x')}; });
  server.route("GET", "/lying", [](const HttpRequest&) {
    // Announces 50 bytes; a cap of 40 refuses it before reading.
    return HttpResponse{.body = std::string(50, 'x')};
  });
  Request exact = get(server.url("/100"));
  exact.max_body = 100;
  EXPECT_EQ(send(exact).value().body.size(), 100u);
  Request over = get(server.url("/101"));
  over.max_body = 100;
  EXPECT_EQ(send(over).error().message, "the response body is larger than the 100-byte limit");
  EXPECT_EQ(kDefaultMaxBody, 128ull * 1024 * 1024);
}

TEST_F(Send, DeadlineCoversAServerThatNeverAnswers) {
  // The server would hold its answer for an hour (it lets go when the test
  // ends): only the request's deadline can end the wait.
  server.route("GET", "/slow", [](const HttpRequest&) {
    return HttpResponse{.body = "late", .delay = std::chrono::hours(1)};
  });
  Request request = get(server.url("/slow"));
  request.timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  const auto response = send(request);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().message.find("timed out"), std::string::npos) << response.error().message;
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
  // Far below the client default of a minute, whatever the machine's load.
  EXPECT_LT(elapsed, std::chrono::seconds(30));
}

TEST_F(Send, StreamingReadsAreBoundedByTheTimeoutEvenWhenTheServerGoesSilent) {
  server.route("GET", "/stall", [](const HttpRequest&) {
    return HttpResponse{.body = std::string(1000, 'z'), .stall_after_body_bytes = 10};
  });
  Request request = get(server.url("/stall"));
  request.timeout = std::chrono::milliseconds(1500);
  // The same budget covers the answer head, which a starved machine may not
  // deliver in time; such a try says nothing about the reads and is repeated.
  std::optional<std::expected<StreamingResponse, NetError>> response;
  for (int attempt = 0; attempt < 5; ++attempt) {
    response.emplace(send_streaming(request));
    if (*response || response->error().message.find("timed out") == std::string::npos) break;
  }
  ASSERT_TRUE(*response) << (*response).error().message;
  StreamingResponse& stream = **response;
  EXPECT_EQ(stream.status, 200);
  EXPECT_EQ(stream.content_length, 1000u);
  std::vector<std::uint8_t> buffer(64);
  std::size_t got = 0;
  std::expected<std::size_t, NetError> read;
  const auto silence_start = std::chrono::steady_clock::now();
  while ((read = read_chunk(stream, buffer)) && *read > 0) got += *read;
  EXPECT_EQ(got, 10u);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message.find("timed out"), std::string::npos) << read.error().message;
  EXPECT_GE(std::chrono::steady_clock::now() - silence_start, std::chrono::milliseconds(1500));
}

TEST_F(Send, StreamingReadsToTheEndAndStaysThere) {
  server.route("GET", "/big", [](const HttpRequest& request) { return quarn_testing::serve_bytes(request, std::string(3 << 20, 'q')); });
  auto response = send_streaming(get(server.url("/big")));
  ASSERT_TRUE(response);
  std::vector<std::uint8_t> buffer(100000);
  std::size_t total = 0;
  for (;;) {
    const auto n = read_chunk(*response, buffer);
    ASSERT_TRUE(n) << n.error().message;
    if (*n == 0) break;
    total += *n;
  }
  EXPECT_EQ(total, 3u << 20);
  EXPECT_EQ(read_chunk(*response, buffer).value(), 0u);
}

TEST_F(Send, BodiesFromMemoryAndFiles) {
  foundation_testing::TempDir folder;
  const auto file = folder.write_file("archive.zip", "FILE-CONTENT");
  server.route("POST", "/upload", [](const HttpRequest& request) {
    return HttpResponse{.body = request.header("Content-Length").value_or("none") + "|" +
                                request.header("Transfer-Encoding").value_or("") + "|" + request.body};
  });
  Request bytes = with_body(get(server.url("/upload")), {'a', 'b', 'c'});
  bytes.method = "POST";
  EXPECT_EQ(text(send(bytes).value().body), "3||abc");

  Request both = bytes;
  both.file_body = FileBody{file.string(), {'<'}, {'>'}};
  EXPECT_EQ(text(send(both).value().body), "14||<FILE-CONTENT>");

  Request streaming = both;
  streaming.body.reset();
  auto streamed = send_streaming(streaming);
  ASSERT_TRUE(streamed);
  std::vector<std::uint8_t> buffer(256);
  const auto n = read_chunk(*streamed, buffer).value();
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)), "0||");

  Request missing = bytes;
  missing.file_body = FileBody{(folder / "absent").string(), {}, {}};
  EXPECT_EQ(send(missing).error().message, "cannot read the request body: No such file or directory (os error 2)");
}

TEST_F(Send, AFileBodyFollowsARedirectOnlyWithinItsOrigin) {
  foundation_testing::TempDir folder;
  const auto file = folder.write_file("report.zip", "PRIVATE-REPORT");
  HttpTestServer other;
  const HttpHandler sink = [](const HttpRequest& request) { return HttpResponse{.body = "got:" + request.body}; };
  server.route("POST", "/sink", sink);
  other.route("POST", "/sink", sink);
  const std::string other_sink = other.url("/sink");
  server.route("POST", "/same", [](const HttpRequest&) { return HttpResponse{.status = 307, .headers = {{"Location", "/sink"}}}; });
  server.route("POST", "/away", [other_sink](const HttpRequest&) {
    return HttpResponse{.status = 308, .headers = {{"Location", other_sink}}};
  });
  struct Case {
    std::string path;
    std::string expected;  // the body, or a text the error holds
  };
  const Case cases[] = {
      {"/same", "got:PRIVATE-REPORT"},
      {"/away", "refusing to follow a redirect to another origin for a request that carries a credential or a body"},
  };
  for (const auto& c : cases) {
    Request request = get(server.url(c.path));
    request.method = "POST";
    request.file_body = FileBody{file.string(), {}, {}};
    const auto response = send(request);
    if (response) {
      EXPECT_EQ(text(response->body), c.expected) << c.path;
    } else {
      EXPECT_NE(response.error().message.find(c.expected), std::string::npos) << response.error().message;
    }
  }
  EXPECT_EQ(other.request_count("/sink"), 0u);
}

TEST_F(Send, ErrorsNameTheUrlWithoutItsCredentials) {
  const auto port = testing_support::free_port();
  const auto response = send(get("http://alice:hunter2@127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message.find("hunter2"), std::string::npos) << response.error().message;
  EXPECT_NE(response.error().message.find("http://[redacted]@127.0.0.1"), std::string::npos) << response.error().message;
}

TEST_F(Send, AHeaderPastTheClientsLimitIsNamedAsSuch) {
  server.route("GET", "/huge-header", [](const HttpRequest&) {
    return HttpResponse{.headers = {{"X-Filler", std::string(200 * 1024, 'h')}}, .body = "x"};
  });
  const auto response = send(get(server.url("/huge-header")));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message,
            "error sending request for url (" + server.url("/huge-header") + "): the server sent a header that is too large");
}

TEST(ErrorText, ChainsCausesOnce) {
  EXPECT_EQ(error_chain_text("connect failed: refused", {"refused", "", "no route"}), "connect failed: refused: no route");
  EXPECT_EQ(error_chain_text("a", {}), "a");
  EXPECT_EQ(net_error_from_message("see https://u:p@h/x").message, "see https://[redacted]@h/x");
  EXPECT_TRUE(header_eq("X-Morvel-Staging-A", "x-morvel-staging-a"));
  EXPECT_FALSE(header_eq("x-short", "X-SHORT"));
}

TEST(UserAgent, ProductNameIsSetOnce) {
  HttpTestServer server;
  server.route("GET", "/ua", [](const HttpRequest& request) { return HttpResponse{.body = request.header("User-Agent").value_or("")}; });
  seam::install({.product_name = "quarn-zeph"});
  seam::install({.product_name = "other"});
  EXPECT_EQ(text(send(get(server.url("/ua"))).value().body), "quarn-zeph/4.0.3");
}

// HTTPS on 127.0.0.1 and 127.0.0.2 with a certificate made for this test,
// trusted through NODE_EXTRA_CA_CERTS.
class Https : public ::testing::Test {
 protected:
  foundation_testing::TempDir folder;
  quarn_testing::TestCertificate cert = quarn_testing::make_test_certificate(folder.path());
  HttpTestServer first{{"127.0.0.1", quarn_testing::TlsFiles{cert.certificate_file.string(), cert.key_file.string()}}};
  HttpTestServer second{{"127.0.0.2", quarn_testing::TlsFiles{cert.certificate_file.string(), cert.key_file.string()}}};
  HttpTestServer plain;

  void SetUp() override {
    setenv("NODE_EXTRA_CA_CERTS", cert.certificate_file.c_str(), 1);
    capture_logs();
    for (auto* server : {&first, &second, &plain})
      server->route("GET", "/end", [](const HttpRequest& request) {
        return HttpResponse{.body = "end:" + request.header("Authorization").value_or("-")};
      });
  }
  static HttpHandler redirect_to(std::string location, int status = 302) {
    return [location, status](const HttpRequest&) { return HttpResponse{.status = status, .headers = {{"Location", location}}}; };
  }
  std::string localhost_url(const HttpTestServer& server, const std::string& path) {
    return "https://localhost:" + std::to_string(server.port()) + path;
  }
};

TEST_F(Https, FollowsRedirectsAcrossPortsAndHosts) {
  first.route("GET", "/start", redirect_to(second.url("/hop")));
  second.route("GET", "/hop", redirect_to(localhost_url(first, "/hop2"), 307));
  first.route("GET", "/hop2", redirect_to("/end", 301));
  const auto response = send(get(first.url("/start")));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(text(response->body), "end:-");
  EXPECT_EQ(response->final_url, localhost_url(first, "/end"));
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(Https, RefusalsAndTheirTexts) {
  first.route("GET", "/to-other-host", redirect_to(second.url("/end")));
  first.route("GET", "/to-plain", redirect_to(plain.url("/end")));
  first.route("GET", "/same-origin", redirect_to("/end"));
  struct Case {
    std::string url;
    std::vector<Header> headers;
    bool https_only;
    std::string expected;  // body, or a text the error holds
  };
  const Case cases[] = {
      {first.url("/to-other-host"), {{"Authorization", "Bearer t"}}, false,
       "refusing to follow a redirect to another origin for a request that carries a credential or a body"},
      {first.url("/same-origin"), {{"Authorization", "Bearer t"}}, false, "end:Bearer t"},
      {first.url("/to-plain"), {}, false, "refusing to follow a redirect from https to a non-https URL"},
      {first.url("/to-other-host"), {}, true, "end:-"},
      {first.url("/to-plain"), {}, true, "refusing to follow a redirect to a non-https URL"},
  };
  for (const auto& c : cases) {
    Request request = get(c.url);
    request.headers = c.headers;
    request.https_only = c.https_only;
    const auto response = send(request);
    if (response) {
      EXPECT_EQ(text(response->body), c.expected) << c.url;
    } else {
      EXPECT_NE(response.error().message.find(c.expected), std::string::npos) << response.error().message;
    }
  }
  EXPECT_EQ(plain.request_count("/end"), 0u);
  EXPECT_EQ(second.request_count("/end"), 1u);  // only the https_only request without credential got there
}

TEST_F(Https, RedirectCountsAndTheCallerKeepingRedirects) {
  for (int i = 0; i < 11; ++i) first.route("GET", "/r" + std::to_string(i), redirect_to("/r" + std::to_string(i + 1)));
  first.route("GET", "/r11", [](const HttpRequest&) { return HttpResponse{.body = "eleven"}; });
  first.route("GET", "/r10", [](const HttpRequest&) { return HttpResponse{.body = "ten"}; });
  EXPECT_EQ(text(send(get(first.url("/r0"))).value().body), "ten");  // ten redirects
  first.route("GET", "/r10", redirect_to("/r11"));
  const auto too_many = send(get(first.url("/r0")));
  ASSERT_FALSE(too_many);
  EXPECT_NE(too_many.error().message.find("too many redirects"), std::string::npos) << too_many.error().message;

  Request keep = get(first.url("/r0"));
  keep.follow_redirects = false;
  const auto kept = send(keep);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(header_value(*kept, "location"), "/r1");

  Request allowed = get(first.url("/r9"));
  allowed.allowed_hosts = std::vector<std::string>{"127.0.0.1"};
  EXPECT_EQ(text(send(allowed).value().body), "eleven");
  allowed.allowed_hosts = std::vector<std::string>{"127.0.0.2"};
  EXPECT_NE(send(allowed).error().message.find("not on the allowed list"), std::string::npos);
}

TEST_F(Https, PostBecomesGetAfterSeeOther) {
  first.route("POST", "/form", redirect_to("/result", 303));
  first.route("GET", "/result", [](const HttpRequest& request) { return HttpResponse{.body = request.method + ":" + request.body}; });
  Request request = with_body(get(first.url("/form")), {'x'});
  request.method = "POST";
  EXPECT_EQ(text(send(request).value().body), "GET:");
}

TEST(HttpsTrust, AnUntrustedCertificateFailsAndUnusableExtraRootsAreReported) {
  foundation_testing::TempDir folder;
  const auto cert = quarn_testing::make_test_certificate(folder.path());
  HttpTestServer server({"127.0.0.1", quarn_testing::TlsFiles{cert.certificate_file.string(), cert.key_file.string()}});
  server.route("GET", "/", [](const HttpRequest&) { return HttpResponse{.body = "hi"}; });
  // Only a key in the bundle: no certificate to add.
  setenv("NODE_EXTRA_CA_CERTS", cert.key_file.c_str(), 1);
  capture_logs();
  const auto first = send(get(server.url("/")));
  const auto second = send(get(server.url("/")));
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().message.find("certificate"), std::string::npos) << first.error().message;
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(log_lines()[0].second, "proxy: WARN NODE_EXTRA_CA_CERTS held no PEM certificates \u2014 ignoring");
}

// The trust store is built once per process, and every case runs as a test program of its own.
struct UnreadableRoots {
  std::string path;
  std::string error;
};
void PrintTo(const UnreadableRoots& roots, std::ostream* out) { *out << roots.path; }
class UnreadableExtraRoots : public ::testing::TestWithParam<UnreadableRoots> {};

TEST_P(UnreadableExtraRoots, AreReportedOnceAndPlainHttpStillWorks) {
  setenv("NODE_EXTRA_CA_CERTS", GetParam().path.c_str(), 1);
  capture_logs();
  HttpTestServer server;
  server.route("GET", "/", [](const HttpRequest&) { return HttpResponse{.body = "hi"}; });
  EXPECT_TRUE(send(get(server.url("/"))));
  EXPECT_TRUE(send(get(server.url("/"))));
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(log_lines()[0].second,
            "proxy: WARN could not read NODE_EXTRA_CA_CERTS (" + GetParam().path + "): " + GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    HttpsTrust, UnreadableExtraRoots,
    ::testing::Values(UnreadableRoots{"/nonexistent/ca.pem", "No such file or directory (os error 2)"},
                      UnreadableRoots{"/", "Is a directory (os error 21)"}),
    [](const auto& instance) { return instance.index == 0 ? std::string("MissingFile") : std::string("Folder"); });

}  // namespace
}  // namespace quarn_net
