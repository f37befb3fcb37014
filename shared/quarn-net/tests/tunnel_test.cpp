#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "foundation/base64.hpp"
#include "foundation/log.hpp"
#include "quarn_net/seam.hpp"
#include "quarn_net/proxy.hpp"
#include "quarn_net/proxy_auth.hpp"
#include "quarn_net/proxy_tunnel.hpp"
#include "quarn_testing/http_server.hpp"
#include "support.hpp"
#include "tunnel_io.hpp"

namespace quarn_net {
namespace {

using namespace proxy_tunnel;
using quarn_testing::HttpRequest;
using quarn_testing::HttpResponse;
using quarn_testing::HttpTestServer;

std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}
void capture_logs() {
  (void)foundation::log::install_sink([](const foundation::log::Record& record) { log_lines().emplace_back(record.message); });
}

std::string basic(std::string_view pair) {
  return "Basic " + foundation::base64_encode(pair);
}

// A Negotiate source that hands out fixed tokens and counts its calls.
class FakeNegotiator final : public NegotiateSource {
 public:
  explicit FakeNegotiator(bool enabled) : enabled_(enabled) {}
  bool enabled() const override { return enabled_; }
  std::expected<std::pair<std::vector<std::uint8_t>, std::unique_ptr<NegotiateContext>>, std::string> start(
      std::string_view service) const override {
    services.emplace_back(service);
    struct Context final : NegotiateContext {
      std::expected<std::vector<std::uint8_t>, std::string> step(std::span<const std::uint8_t>) override {
        return std::vector<std::uint8_t>{'u'};
      }
    };
    std::unique_ptr<NegotiateContext> context = std::make_unique<Context>();
    return std::pair<std::vector<std::uint8_t>, std::unique_ptr<NegotiateContext>>(std::vector<std::uint8_t>{'t'}, std::move(context));
  }
  mutable std::vector<std::string> services;

 private:
  bool enabled_;
};

class FixedCredentials final : public CredentialSource {
 public:
  explicit FixedCredentials(std::optional<ProxyCredential> credential) : credential_(std::move(credential)) {}
  std::optional<ProxyCredential> lookup(const ProxyEndpoint&) const override {
    ++lookups;
    return credential_;
  }
  mutable int lookups = 0;

 private:
  std::optional<ProxyCredential> credential_;
};

std::string describe(const ConnectOutcome& outcome) {
  if (std::holds_alternative<Connected>(outcome)) return "connected";
  if (const auto* failed = std::get_if<Failed>(&outcome)) return "failed: " + failed->message;
  const auto& refused = std::get<AuthRequired>(outcome);
  return "auth: " + refused.message + " [" + refused.challenge.value_or("-") + "]";
}

// A proxy played by the test server: CONNECT requests are answered by `decide`.
struct FakeProxy {
  HttpTestServer server;
  explicit FakeProxy(std::function<HttpResponse(const HttpRequest&)> decide) { server.fallback(std::move(decide)); }
  ProxyEndpoint endpoint(std::optional<std::string> user = std::nullopt, std::optional<std::string> password = std::nullopt) {
    return {"127.0.0.1", server.port(), std::move(user), std::move(password)};
  }
  std::vector<std::string> authorizations() const {
    std::vector<std::string> seen;
    for (const auto& request : server.requests()) seen.push_back(request.header("Proxy-Authorization").value_or("-"));
    return seen;
  }
};

HttpResponse refuse(std::optional<std::string> challenge) {
  HttpResponse response{.status = 407};
  if (challenge) response.headers.emplace_back("Proxy-Authenticate", *challenge);
  return response;
}

TEST(UpstreamConnect, NegotiateStopsAfterFiveLegs) {
  FakeProxy proxy([](const HttpRequest&) { return refuse("Negotiate YWJj"); });
  FakeNegotiator negotiate(true);
  const auto outcome = connect_through_proxy(proxy.endpoint(), "example.com:443", negotiate, NoCredentials());
  EXPECT_EQ(describe(outcome), "auth: Negotiate handshake exceeded 5 legs [Negotiate YWJj]");
  EXPECT_EQ(proxy.authorizations(),
            (std::vector<std::string>{"-", "Negotiate dA==", "Negotiate dQ==", "Negotiate dQ==", "Negotiate dQ==", "Negotiate dQ=="}));
  EXPECT_EQ(negotiate.services, std::vector<std::string>{"HTTP/127.0.0.1"});
  EXPECT_EQ(proxy.server.requests()[0].method, "CONNECT");
  EXPECT_EQ(proxy.server.requests()[0].target, "example.com:443");
  EXPECT_EQ(proxy.server.requests()[0].header("Host"), "example.com:443");
}

TEST(UpstreamConnect, StoredCredentialAnswersABasicRefusalOnce) {
  capture_logs();
  const std::string good = basic("carol:pw");
  auto decide = [good](const HttpRequest& request) {
    return request.header("Proxy-Authorization") == good ? HttpResponse{.status = 200} : refuse("Negotiate, Basic realm=\"corp\"");
  };
  struct Case {
    bool negotiate_enabled;
    std::optional<ProxyCredential> stored;
    std::optional<std::string> url_user;
    std::string expected;
    std::size_t requests;
  };
  const Case cases[] = {
      {false, ProxyCredential{"carol", "pw"}, std::nullopt, "connected", 2},
      {false, std::nullopt, std::nullopt, "auth: proxy returned 407 with no Negotiate challenge [Negotiate, Basic realm=\"corp\"]", 1},
      {false, ProxyCredential{"carol", "bad"}, std::nullopt, "auth: proxy returned 407 with no Negotiate challenge [Negotiate, Basic realm=\"corp\"]", 2},
      // The stored credential is the one the URL already sent: no second pass.
      {false, ProxyCredential{"dave", "x"}, "dave", "auth: proxy returned 407 with no Negotiate challenge [Negotiate, Basic realm=\"corp\"]", 1},
  };
  for (const auto& c : cases) {
    FakeProxy proxy(decide);
    FakeNegotiator negotiate(c.negotiate_enabled);
    FixedCredentials stored(c.stored);
    const auto endpoint = proxy.endpoint(c.url_user, c.url_user ? std::optional<std::string>("x") : std::nullopt);
    EXPECT_EQ(describe(connect_through_proxy(endpoint, "example.com:443", negotiate, stored)), c.expected);
    EXPECT_EQ(proxy.server.requests().size(), c.requests) << c.expected;
  }
  EXPECT_NE(std::find(log_lines().begin(), log_lines().end(), "proxy: answering a Basic 407 with a stored credential"),
            log_lines().end());
}

TEST(UpstreamConnect, ARefusalWithoutChallengeCountsAsBasic) {
  FakeProxy proxy([](const HttpRequest& request) {
    return request.header("Proxy-Authorization") ? HttpResponse{.status = 200} : refuse(std::nullopt);
  });
  FixedCredentials stored(ProxyCredential{"carol", "pw"});
  EXPECT_EQ(describe(connect_through_proxy(proxy.endpoint(), "h:1", FakeNegotiator(true), stored)), "connected");
  EXPECT_EQ(proxy.authorizations().back(), basic("carol:pw"));
}

TEST(UpstreamConnect, RealKerberosRefusalAndTheDisableSwitch) {
  setenv("KRB5_CONFIG", "/dev/null", 1);
  setenv("KRB5CCNAME", "FILE:/nonexistent/quarn-ccache", 1);
  FakeProxy proxy([](const HttpRequest&) { return refuse("Negotiate"); });
  const auto outcome = connect_through_proxy(proxy.endpoint(), "h:443", KerberosNegotiator(), NoCredentials());
  EXPECT_TRUE(describe(outcome).starts_with("auth: Negotiate handshake failed: gss_init_sec_context failed (gss major=0x")) << describe(outcome);

  seam::install({.proxy_autoconfig_disabled = [] { return true; }});
  EXPECT_FALSE(KerberosNegotiator().enabled());
  EXPECT_EQ(KerberosNegotiator().start("HTTP/x").error(), "Negotiate is disabled by the disableProxyAutoconfig setting");
  EXPECT_EQ(DiscoveredProxyNegotiator().start("HTTP/x").error(), "Negotiate is not answered for a WPAD-discovered proxy");
  FakeProxy basic_only([](const HttpRequest& request) {
    return request.header("Proxy-Authorization") ? HttpResponse{.status = 200} : refuse("Negotiate, Basic");
  });
  FixedCredentials stored(ProxyCredential{"carol", "pw"});
  EXPECT_EQ(describe(connect_through_proxy(basic_only.endpoint(), "h:443", KerberosNegotiator(), stored)), "connected");
}

TEST(UpstreamConnect, PromptedCredentialsGetOneMoreExchange) {
  setenv("VORNA_CLI_TEST_FORBID_REAL_KEYRING", "1", 1);
  proxy_auth::detail::prompt_wait() = std::chrono::milliseconds(300);
  const std::string good = basic("erin:right");
  FakeProxy proxy([good](const HttpRequest& request) {
    return request.header("Proxy-Authorization") == good ? HttpResponse{.status = 200} : refuse("Basic realm=\"x\"");
  });
  const auto endpoint = proxy.endpoint();
  // Nobody answers the prompt.
  EXPECT_EQ(describe(connect_via_proxy(endpoint, "h:443", FakeNegotiator(false), NoCredentials())),
            "auth: proxy returned 407 with no Negotiate challenge [Basic realm=\"x\"]");
  const auto asked = proxy_auth::take_pending_prompts();
  ASSERT_EQ(asked.size(), 1u);

  // A late answer is cached, tried, refused and forgotten.
  proxy_auth::submit_answer(endpoint.host, endpoint.port, {.username = "erin", .password = "wrong", .id = asked[0].id});
  EXPECT_EQ(describe(connect_via_proxy(endpoint, "h:443", FakeNegotiator(false), NoCredentials())),
            "auth: proxy returned 407 with no Negotiate challenge [Basic realm=\"x\"]");
  EXPECT_EQ(proxy_auth::credentials_for_child(endpoint.host, endpoint.port), std::nullopt);

  // Asked again, and answered while the tunnel waits.
  proxy_auth::detail::prompt_wait() = std::chrono::seconds(20);
  std::thread answerer([&] {
    for (;;) {
      const auto requests = proxy_auth::take_pending_prompts();
      if (!requests.empty()) {
        proxy_auth::submit_answer(endpoint.host, endpoint.port,
                                  {.username = "erin", .password = "right", .id = requests[0].id});
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  EXPECT_EQ(describe(connect_via_proxy(endpoint, "h:443", FakeNegotiator(false), NoCredentials())), "connected");
  answerer.join();
  EXPECT_EQ(proxy_auth::credentials_for_child(endpoint.host, endpoint.port), (ProxyCredential{"erin", "right"}));
}

TEST(UpstreamConnect, OtherStatusesAndUnreachableProxies) {
  FakeProxy proxy([](const HttpRequest&) { return HttpResponse{.status = 403}; });
  EXPECT_EQ(describe(connect_through_proxy(proxy.endpoint(), "h:443", FakeNegotiator(true), NoCredentials())),
            "failed: proxy CONNECT to h:443 failed with status 403");
  const auto port = testing_support::free_port();
  const auto outcome = connect_through_proxy({"127.0.0.1", port}, "h:443", FakeNegotiator(true), NoCredentials());
  EXPECT_EQ(describe(outcome), "failed: could not connect to the proxy: Connection refused (os error 111)");
  const auto health = proxy_failover::health_snapshot();
  ASSERT_EQ(health.entries.size(), 1u);
  EXPECT_EQ(health.entries.begin()->first, "127.0.0.1:" + std::to_string(port));
  EXPECT_FALSE(health.entries.begin()->second.ok);
  EXPECT_TRUE(describe(connect_through_proxy({"proxy.invalid", 3128}, "h:443", FakeNegotiator(true), NoCredentials()))
                  .starts_with("failed: could not resolve the proxy: "));
}

TEST(UpstreamConnect, ThroughTinyproxyWithBasicCredentials) {
  testing_support::TinyProxy proxy({{"alice", "s3cret"}});
  HttpTestServer target({"127.0.0.2", std::nullopt});
  target.route("GET", "/t", [](const HttpRequest&) { return HttpResponse{.body = "through the tunnel"}; });
  const std::string authority = "127.0.0.2:" + std::to_string(target.port());
  const auto refused = connect_through_proxy({"127.0.0.1", proxy.port()}, authority, FakeNegotiator(false), NoCredentials());
  EXPECT_TRUE(challenge_offers_basic(refused, false)) << describe(refused);
  EXPECT_EQ(std::get<AuthRequired>(refused).challenge, "Basic realm=\"Tinyproxy\"");

  auto outcome = connect_through_proxy({"127.0.0.1", proxy.port(), "alice", "s3cret"}, authority, FakeNegotiator(false), NoCredentials());
  ASSERT_EQ(describe(outcome), "connected");
  auto& connected = std::get<Connected>(outcome);
  EXPECT_FALSE(connected.negotiate_used);
  const std::string request = "GET /t HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(connected.socket.fd(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string answer(connected.read_ahead.begin(), connected.read_ahead.end());
  char buffer[4096];
  for (ssize_t n; (n = ::recv(connected.socket.fd(), buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  EXPECT_NE(answer.find("through the tunnel"), std::string::npos) << answer;
}

TEST(TunnelWire, HeadReadingFailures) {
  struct Case {
    std::string sent;
    bool close_after;
    std::string expected;
  };
  const Case cases[] = {
      {"CONNECT h:443 HTTP/1.1\r\n", true, "connection closed before the head was complete"},
      {std::string(70000, 'x'), false, "response head exceeded the cap"},
      {"CONNECT h:443", false, "read failed: Resource temporarily unavailable (os error 11)"},
  };
  for (const auto& c : cases) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_TRUE(set_io_timeouts(pair[0], std::chrono::milliseconds(200)));
    ASSERT_TRUE(set_io_timeouts(pair[1], std::chrono::seconds(2)));  // the writer never hangs the test
    std::thread writer([&] {
      (void)send_all(pair[1], c.sent);
      if (c.close_after) shutdown(pair[1], SHUT_WR);
    });
    const auto head = read_head(pair[0]);
    writer.join();
    close(pair[0]);
    close(pair[1]);
    ASSERT_FALSE(head) << c.expected;
    EXPECT_EQ(head.error(), c.expected);
  }
}

TEST(TunnelWire, AuthoritiesEndpointsAndChallenges) {
  const std::pair<const char*, std::optional<std::string>> authorities[] = {
      {"example.com:443", "example.com:443"}, {"[::1]:443", "[::1]:443"}, {"::1:443", "[::1]:443"},
      {"h:+0443", "h:443"}, {"h:00080", "h:80"},                   {"h", std::nullopt},         {"h:0", std::nullopt},
      {"h:65536", std::nullopt},              {"h:+", std::nullopt},       {":443", std::nullopt},
      {"h\xc3\xa9:443", std::nullopt},        {"[::1]443", std::nullopt},  {"Host_A.b-c%1:80", "Host_A.b-c%1:80"},
  };
  for (const auto& [text, expected] : authorities) {
    const auto parsed = parse_authority(text);
    EXPECT_EQ(parsed ? std::optional(format_authority(parsed->first, parsed->second)) : std::nullopt, expected) << text;
  }
  struct EndpointCase {
    const char* url;
    std::optional<std::string> host;
    std::uint16_t port;
  };
  const EndpointCase endpoints[] = {
      {"http://proxy.corp:3128", "proxy.corp", 3128}, {"http://proxy.corp", "proxy.corp", 80},
      {"http://proxy.corp:3128/p?q#f", "proxy.corp", 3128}, {"http://[fd00::1]:8080", "fd00::1", 8080},
      {"http://[fd00::1]", "fd00::1", 80},             {"https://proxy.corp", std::nullopt, 0},
      {"HTTP://proxy.corp", std::nullopt, 0},           {"socks5://proxy.corp:1080", std::nullopt, 0},
      {"http://", std::nullopt, 0},                     {"http://u:p@proxy.corp:1", std::nullopt, 0},
  };
  for (const auto& c : endpoints) {
    const auto endpoint = parse_proxy_endpoint(c.url, "u", std::nullopt);
    EXPECT_EQ(endpoint ? std::optional(endpoint->host) : std::nullopt, c.host) << c.url;
    if (endpoint) {
      EXPECT_EQ(endpoint->port, c.port) << c.url;
      EXPECT_EQ(endpoint->user, "u");
    }
  }
  EXPECT_EQ(build_connect_request("h:443", std::nullopt), "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(build_connect_request("h:443", "Basic x"),
            "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\nProxy-Authorization: Basic x\r\nConnection: keep-alive\r\n\r\n");

  const auto parsed = parse_connect_response("HTTP/1.1 407 Auth\r\nProxy-Authenticate: Negotiate\r\n PROXY-AUTHENTICATE :Basic \r\nno colon");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->status, 407);
  EXPECT_EQ(parsed->headers.at("proxy-authenticate"), "Negotiate, Basic");
  for (const char* bad : {"HTTP/1.1", "HTTP/1.1 abc", "HTTP/1.1 70000 x", "HTTP/1.1 -1"})
    EXPECT_FALSE(parse_connect_response(bad)) << bad;
  EXPECT_EQ(parse_connect_response("HTTP/1.0 +200")->status, 200);

  EXPECT_TRUE(offers_basic(std::nullopt));
  EXPECT_TRUE(offers_basic("Negotiate, basic realm=x"));
  EXPECT_FALSE(offers_basic("Basically"));
  EXPECT_EQ(negotiate_challenge("Basic, Negotiate").kind, NegotiateChallenge::Kind::Bare);
  EXPECT_EQ(negotiate_challenge("Negotiate !!notbase64").kind, NegotiateChallenge::Kind::Bare);
  const auto token = negotiate_challenge("negotiate YWJj+/8=");
  EXPECT_EQ(token.kind, NegotiateChallenge::Kind::Token);
  EXPECT_EQ(token.token, (std::vector<std::uint8_t>{'a', 'b', 'c', 0xfb, 0xff}));
  EXPECT_EQ(negotiate_challenge("NegotiateX").kind, NegotiateChallenge::Kind::Absent);
  EXPECT_EQ(match_auth_scheme("Basic\xc2\xa0realm", "basic"), "\xc2\xa0realm");
  EXPECT_FALSE(challenge_offers_basic(Failed{"x"}, false));
  EXPECT_FALSE(challenge_offers_basic(AuthRequired{"x", "Negotiate, Basic"}, true));
  EXPECT_TRUE(challenge_offers_basic(AuthRequired{"x", "Negotiate, Basic"}, false));
}

TEST(TunnelWire, StoredCredentialLookupsHonourTheTestSwitch) {
  capture_logs();
  setenv("VORNA_CLI_TEST_FORBID_REAL_KEYRING", "1", 1);
  CachedCredentialStore store;
  EXPECT_EQ(store.lookup({"proxy.corp", 3128}), std::nullopt);
  EXPECT_EQ(store.lookup({"proxy.corp", 3128}), std::nullopt);
  ASSERT_EQ(log_lines().size(), 1u);  // the miss is remembered for a while
  EXPECT_TRUE(log_lines()[0].starts_with("proxy: could not read stored credentials for http://proxy.corp:3128: refused to read "
                                         "from the real OS credential store: VORNA_CLI_TEST_FORBID_REAL_KEYRING is set"))
      << log_lines()[0];
  setenv("VORNA_CLI_TEST_FORBID_REAL_KEYRING", "0", 1);
  // Lifted, the lookup asks the desktop's store: here a session bus that is
  // not there, so that no real store of the machine is read.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quarn-test-bus", 1);
  setenv("XDG_RUNTIME_DIR", "/nonexistent/quarn-test-runtime", 1);
  EXPECT_EQ(lookup_os_store_credentials("proxy.corp:3128"), std::nullopt);
  EXPECT_EQ(log_lines().size(), 1u);
}

// A store that finds nothing until a credential is saved, counting its reads.
class SavedLater final : public CredentialSource {
 public:
  std::optional<ProxyCredential> lookup(const ProxyEndpoint&) const override {
    ++reads;
    return saved;
  }
  mutable int reads = 0;
  std::optional<ProxyCredential> saved;
};

// A miss is not remembered for the life of the relay: a credential saved
// later is found once the miss has aged, and a found one is kept.
TEST(TunnelWire, AMissIsAskedAgainOnceItHasAged) {
  const auto previous = detail::credential_miss_ttl();
  detail::credential_miss_ttl() = std::chrono::milliseconds(300);
  auto source = std::make_shared<SavedLater>();
  CachedCredentialStore store(source);
  const ProxyEndpoint proxy{"proxy.corp", 3128};
  EXPECT_EQ(store.lookup(proxy), std::nullopt);
  source->saved = ProxyCredential("ann", "secret");
  // Right after the miss the answer comes from the cache (unless this machine
  // was too slow to ask within the time-to-live, when it is asked again).
  const auto early = store.lookup(proxy);
  EXPECT_TRUE(source->reads == 1 ? !early : early == source->saved) << source->reads;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(store.lookup(proxy), source->saved);
  const int reads = source->reads;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  source->saved.reset();
  EXPECT_EQ(store.lookup(proxy), ProxyCredential("ann", "secret"));
  EXPECT_EQ(source->reads, reads);
  detail::credential_miss_ttl() = previous;
}

}  // namespace
}  // namespace quarn_net
