#include "quarn_net/gateway.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "foundation/log.hpp"
#include "quarn_net/net.hpp"
#include "quarn_net/seam.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_testing/http_server.hpp"

namespace gw = quarn_net::gateway;
using quarn_testing::HttpRequest;
using quarn_testing::HttpResponse;
using quarn_testing::HttpTestServer;
using namespace std::chrono_literals;

// The provider slots are written once per process; every case runs in a
// process of its own, and these providers answer what the case sets.
namespace {

std::mutex state_mutex;
std::expected<std::string, std::string> base_answer = std::unexpected(std::string("unset"));
std::expected<std::string, std::string> token_answer = std::unexpected(std::string("unset"));
std::vector<std::pair<std::string, std::string>> log_lines;
bool log_on = true;

void set_base(std::expected<std::string, std::string> answer) {
  std::lock_guard lock(state_mutex);
  base_answer = std::move(answer);
}
void set_token(std::expected<std::string, std::string> answer) {
  std::lock_guard lock(state_mutex);
  token_answer = std::move(answer);
}
void install_base() {
  quarn_net::seam::install({.gateway_base = [] {
    std::lock_guard lock(state_mutex);
    return base_answer;
  }});
}
void install_token() {
  quarn_net::seam::install({.gateway_token = [] {
    std::lock_guard lock(state_mutex);
    return token_answer;
  }});
}
void install_log() {
  (void)foundation::log::install_sink(
      [](const foundation::log::Record& record) {
        std::lock_guard lock(state_mutex);
        log_lines.emplace_back(record.target, record.message);
      },
      [] {
        std::lock_guard lock(state_mutex);
        return log_on;
      });
}
std::vector<std::string> logged() {
  std::lock_guard lock(state_mutex);
  std::vector<std::string> out;
  for (const auto& [target, message] : log_lines) out.push_back(message);
  return out;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class Gateway : public ::testing::Test {
 protected:
  void SetUp() override {
    install_base();
    install_token();
    install_log();
    set_base(server.url("/gw"));
    set_token(std::string("tok"));
    server.fallback([](const HttpRequest& r) { return HttpResponse{200, {{"content-TYPE", "text/x"}}, "echo:" + r.body}; });
  }
  HttpRequest last() const { return server.requests().back(); }
  HttpTestServer server;
};

}  // namespace

TEST_F(Gateway, JoinsBaseAndPathAndEncodesTheQuery) {
  struct Case {
    const char* name;
    std::string base_suffix;
    std::string path;
    std::vector<gw::Pair> query;
    std::string target;
  };
  const Case cases[] = {
      {"one slash each", "/gw/", "/items", {}, "/gw/items"},
      {"several trailing slashes", "/gw///", "/items", {}, "/gw/items"},
      {"no slashes", "/gw", "items", {}, "/gw/items"},
      {"form encoding", "/gw", "/search", {{"q", "a b&c"}, {"k*-._~", "\xC3\xA9/"}}, "/gw/search?q=a+b%26c&k*-._%7E=%C3%A9%2F"},
      {"path ending in ?", "/gw", "/search?", {{"x", "1"}}, "/gw/search?x=1"},
      {"path with a query", "/gw", "/search?a=1", {{"x", "1"}}, "/gw/search?a=1&x=1"},
  };
  for (const auto& c : cases) {
    set_base("http://127.0.0.1:" + std::to_string(server.port()) + c.base_suffix);
    auto response = gw::send({.path = c.path, .query = c.query});
    ASSERT_TRUE(response.has_value()) << c.name << ": " << response.error().message;
    EXPECT_EQ(last().target, c.target) << c.name;
  }
}

TEST_F(Gateway, FixedHeadersTokenAndCallerHeaders) {
  auto response = gw::send({.headers = {{"accept", "text/plain"}, {"Authorization", "Basic x"}, {"X-Extra", "1"}},
                            .token = gw::TokenMode::required()});
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->content_type, std::optional<std::string>("text/x"));
  auto seen = last();
  EXPECT_EQ(seen.header("Accept"), std::optional<std::string>("text/plain"));
  EXPECT_EQ(seen.header("X-Client-ID"), std::optional<std::string>("vorna-quarn"));
  EXPECT_EQ(seen.header("X-Extra"), std::optional<std::string>("1"));
  EXPECT_EQ(seen.header("Authorization"), std::optional<std::string>("Bearer tok")) << "the token replaces the caller's";
  std::size_t accepts = 0;
  for (const auto& [name, value] : seen.headers) accepts += name == "Accept" || name == "accept";
  EXPECT_EQ(accepts, 1u);

  ASSERT_TRUE(gw::send({.token = gw::TokenMode::explicit_token("given")}).has_value());
  EXPECT_EQ(last().header("Authorization"), std::optional<std::string>("Bearer given"));
  ASSERT_TRUE(gw::send({.token = gw::TokenMode::none()}).has_value());
  EXPECT_FALSE(last().header("Authorization").has_value());
}

TEST(GatewayHeaders, SetHeaderReplacesWithoutRegardToCase) {
  std::vector<gw::Pair> headers{{"Accept", "application/json"}, {"X-Client-ID", "vorna-quarn"}};
  gw::set_header(headers, "accept", "text/plain");
  gw::set_header(headers, "X-New", "1");
  EXPECT_EQ(headers, (std::vector<gw::Pair>{{"Accept", "text/plain"}, {"X-Client-ID", "vorna-quarn"}, {"X-New", "1"}}));
}

TEST_F(Gateway, BodiesAndTheirContentType) {
  struct Case {
    const char* name;
    gw::GatewayMethod method;
    gw::GatewayBody body;
    std::vector<gw::Pair> headers;
    std::string sent;
    std::optional<std::string> content_type;
  };
  const Case cases[] = {
      {"DELETE with JSON", gw::GatewayMethod::DELETE, gw::GatewayBody::json(quarn_store::Json{{"a", 1}, {"b", "x"}}), {},
       R"({"a":1,"b":"x"})", "application/json"},
      {"GET never sends one", gw::GatewayMethod::GET, gw::GatewayBody::json(quarn_store::Json{{"a", 1}}), {}, "",
       std::nullopt},
      {"raw with its type", gw::GatewayMethod::PUT, gw::GatewayBody::raw({'h', 'i'}, "text/plain"), {}, "hi",
       "text/plain"},
      {"raw without a type", gw::GatewayMethod::PATCH, gw::GatewayBody::raw({'h', 'i'}), {}, "hi", std::nullopt},
      {"the caller's type wins", gw::GatewayMethod::POST, gw::GatewayBody::json(quarn_store::Json::array()),
       {{"content-type", "application/merge-patch+json"}}, "[]", "application/merge-patch+json"},
  };
  for (const auto& c : cases) {
    auto response = gw::send({.headers = c.headers, .body = c.body, .method = c.method});
    ASSERT_TRUE(response.has_value()) << c.name << ": " << response.error().message;
    auto seen = last();
    EXPECT_EQ(seen.method, gw::method_name(c.method)) << c.name;
    EXPECT_EQ(seen.body, c.sent) << c.name;
    EXPECT_EQ(seen.header("Content-Type"), c.content_type) << c.name;
    EXPECT_EQ(text_of(response->body), "echo:" + c.sent) << c.name;
  }
}

TEST_F(Gateway, HttpFailuresCarryStatusAndBody) {
  server.route("GET", "/gw/empty", [](const HttpRequest&) { return HttpResponse{404}; });
  server.route("GET", "/gw/text", [](const HttpRequest&) { return HttpResponse{404, {}, "no such \xFF thing"}; });
  server.route("GET", "/gw/redirect", [](const HttpRequest&) { return HttpResponse{302, {{"Location", "/elsewhere"}}}; });
  std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/gw";

  auto empty = gw::send({.path = "empty"});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), (gw::GatewayError{"the gateway returned HTTP 404 for GET " + base + "/empty", std::nullopt,
                                              gw::GatewayErrorKind::Http, 404}));
  auto text = gw::send({.path = "text"});
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().body, std::optional<std::string>("no such \xEF\xBF\xBD thing"));
  EXPECT_EQ(text.error().status, 404);
  auto elsewhere = gw::send({.path = "redirect"});
  ASSERT_TRUE(elsewhere.has_value()) << "redirects are followed: " << elsewhere.error().message;
  EXPECT_EQ(last().path, "/elsewhere");
}

TEST_F(Gateway, TransportFailuresAndTimeOuts) {
  server.route("GET", "/gw/slow", [](const HttpRequest&) { return HttpResponse{200, {}, "late", 1500ms}; });
  auto slow = gw::send({.timeout_ms = 200, .path = "slow"});
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().kind, gw::GatewayErrorKind::Timeout);
  EXPECT_TRUE(slow.error().message.starts_with("GET " + server.url("/gw/slow") + " failed: ")) << slow.error().message;
  EXPECT_EQ(slow.error().status, 0);

  auto unbounded = gw::send({.timeout_ms = 0, .path = "slow"});
  ASSERT_TRUE(unbounded.has_value()) << "0 waits for as long as it takes: " << unbounded.error().message;

  std::string url = server.url("/gw");
  server.stop();
  auto refused = gw::send({.method = gw::GatewayMethod::POST});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, gw::GatewayErrorKind::Transport);
  EXPECT_TRUE(refused.error().message.starts_with("POST " + url + "/ failed: ")) << refused.error().message;
  EXPECT_FALSE(refused.error().body.has_value());
}

TEST_F(Gateway, UserInformationNeverReachesTheLogOrTheError) {
  set_base("http://ann:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/gw");
  server.route("GET", "/gw/x", [](const HttpRequest&) { return HttpResponse{500}; });
  auto failed = gw::send({.path = "x"});
  ASSERT_FALSE(failed.has_value());
  const std::string shown = "http://[redacted]@127.0.0.1:" + std::to_string(server.port()) + "/gw/x";
  EXPECT_EQ(failed.error().message, "the gateway returned HTTP 500 for GET " + shown);
  auto lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "gateway: GET " + shown);
  EXPECT_EQ(log_lines[0].first, "shared/quarn-net/src/gateway.cpp");
}

TEST_F(Gateway, OptionalTokenThatCannotBeHadSendsUnauthenticated) {
  set_token(std::unexpected(std::string("token exchange failed: HTTP 503")));
  auto response = gw::send({.path = "x"});
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_FALSE(last().header("Authorization").has_value());
  EXPECT_EQ(logged(), (std::vector<std::string>{"gateway: no gateway token, sending unauthenticated: token exchange "
                                                "failed: HTTP 503",
                                                "gateway: GET " + server.url("/gw/x")}));

  auto required = gw::send({.path = "x", .token = gw::TokenMode::required()});
  ASSERT_FALSE(required.has_value());
  EXPECT_EQ(required.error(), (gw::GatewayError{"could not obtain a gateway token: token exchange failed: HTTP 503",
                                                 std::nullopt, gw::GatewayErrorKind::Auth, 0}));
  EXPECT_EQ(server.requests().size(), 1u) << "a required token that is missing sends nothing";
}

TEST_F(Gateway, DisabledLogFormatsNothing) {
  { std::lock_guard lock(state_mutex); log_on = false; }
  set_token(std::unexpected(std::string("no token")));
  ASSERT_TRUE(gw::send({.path = "x"}).has_value());
  EXPECT_TRUE(logged().empty());
}

TEST(GatewayProviders, EmptySlotsFailOrSendWithoutAToken) {
  HttpTestServer server;
  server.fallback([](const HttpRequest&) { return HttpResponse{204}; });
  install_log();
  auto none = gw::send({});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), (gw::GatewayError{"no services-gateway base provider is installed", std::nullopt,
                                             gw::GatewayErrorKind::Transport, 0}));

  install_base();
  set_base(std::unexpected(std::string("cloud config has no servicesGateway URL")));
  auto failing = gw::send({});
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error().message, "cloud config has no servicesGateway URL");
  EXPECT_EQ(failing.error().kind, gw::GatewayErrorKind::Transport);
  EXPECT_TRUE(server.requests().empty());

  set_base(server.url("/"));
  auto required = gw::send({.token = gw::TokenMode::required()});
  ASSERT_FALSE(required.has_value());
  EXPECT_EQ(required.error().message, "could not obtain a gateway token: no gateway token provider is installed");
  EXPECT_EQ(required.error().kind, gw::GatewayErrorKind::Auth);
  auto optional = gw::send({});
  ASSERT_TRUE(optional.has_value()) << optional.error().message;
  EXPECT_FALSE(server.requests().back().header("Authorization").has_value());
  EXPECT_EQ(logged().front(), "gateway: no gateway token, sending unauthenticated: no gateway token provider is installed");
}
