#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "foundation/base64.hpp"
#include "quarn_net/proxy.hpp"
#include "quarn_net/proxy_auth.hpp"
#include "quarn_net/proxy_tunnel.hpp"
#include "quarn_testing/http_server.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_testing/tls.hpp"
#include "support.hpp"
#include "tunnel_io.hpp"

namespace quarn_net {
namespace {

using quarn_testing::HttpRequest;
using quarn_testing::HttpResponse;
using quarn_testing::HttpTestServer;

struct Relay {
  std::string token;
  std::uint16_t port = 0;
};

Relay start_relay() {
  const auto url = proxy_tunnel::relay_proxy_url();
  EXPECT_TRUE(url);
  std::smatch match;
  const std::regex shape("http://quarn-zeph:([A-Za-z0-9_-]{43})@127\\.0\\.0\\.1:([0-9]+)");
  EXPECT_TRUE(std::regex_match(*url, match, shape)) << *url;
  return {match[1], static_cast<std::uint16_t>(std::stoi(match[2]))};
}

std::string authorization(const Relay& relay) {
  const std::string pair = "quarn-zeph:" + relay.token;
  return "Basic " + foundation::base64_encode(pair);
}

Socket connect_to_relay(const Relay& relay) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(relay.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  (void)set_io_timeouts(socket.fd(), std::chrono::seconds(5));
  return socket;
}

// Sends `request` and reads until the relay closes or `until` shows up.
std::string talk(const Relay& relay, const std::string& request, const std::string& until = "") {
  Socket socket = connect_to_relay(relay);
  EXPECT_TRUE(send_all(socket.fd(), request));
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(socket.fd(), buffer, sizeof buffer, 0)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(n));
    if (!until.empty() && answer.find(until) != std::string::npos) break;
  }
  return answer;
}

TEST(Relay, StartsOnceAndChecksTheTokenBeforeAnythingElse) {
  const Relay relay = start_relay();
  EXPECT_EQ(proxy_tunnel::relay_proxy_url(), proxy_tunnel::relay_proxy_url());
  const std::string token = authorization(relay);
  const std::string lower_scheme = "basic" + token.substr(5);
  const std::string two_spaces = "Basic  " + token.substr(6);
  struct Case {
    std::string request;
    std::string answer;
  };
  const Case cases[] = {
      {"CONNECT 127.0.0.1:1 HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden\r\n\r\n"},
      {"GET / HTTP/1.1\r\nProxy-Authorization: Basic cXVhcm4temVwaDp3cm9uZw==\r\n\r\n", "HTTP/1.1 403 Forbidden\r\n\r\n"},
      {"CONNECT h:1 HTTP/1.1\r\nProxy-Authorization: " + lower_scheme + "\r\n\r\n", "HTTP/1.1 403 Forbidden\r\n\r\n"},
      {"CONNECT h:1 HTTP/1.1\r\nProxy-Authorization: " + two_spaces + "\r\n\r\n", "HTTP/1.1 403 Forbidden\r\n\r\n"},
      {"GET / HTTP/1.1\r\nProxy-Authorization: " + token + "\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n\r\n"},
      {"CONNECT example.com HTTP/1.1\r\nproxy-authorization:   " + token + "  \r\n\r\n", "HTTP/1.1 400 Bad Request\r\n\r\n"},
      {"CONNECT example.com:0 HTTP/1.1\r\nProxy-Authorization: " + token + "\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n\r\n"},
      {"CONNECT  example.com:443 HTTP/1.1\r\nProxy-Authorization: " + token + "\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n\r\n"},
      {"connect 127.0.0.1:" + std::to_string(testing_support::free_port()) + " HTTP/1.1\r\nProxy-Authorization: " + token + "\r\n\r\n",
       "HTTP/1.1 502 Bad Gateway\r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(talk(relay, c.request), c.answer) << c.request;
}

TEST(Relay, CarriesEarlyBytesFirstAndClosesAnIdleTunnel) {
  detail::tunnel_idle_limit() = std::chrono::milliseconds(400);
  HttpTestServer target;
  target.route("GET", "/hello", [](const HttpRequest&) { return HttpResponse{.body = "hello"}; });
  const Relay relay = start_relay();
  const std::string request = "CONNECT 127.0.0.1:+0" + std::to_string(target.port()) +
                              " HTTP/1.1\r\nProxy-Authorization: " + authorization(relay) +
                              "\r\n\r\nGET /hello HTTP/1.1\r\nHost: t\r\n\r\n";
  const auto start = std::chrono::steady_clock::now();
  // The target keeps the connection alive: only the idle limit ends the tunnel.
  const std::string answer = talk(relay, request);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 Connection Established\r\n\r\nHTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("hello"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(Relay, HttpsThroughTinyproxyEndToEnd) {
  // No window answers the credentials prompt here: its wait ends soon.
  setenv("VORNA_CLI_TEST_FORBID_REAL_KEYRING", "1", 1);
  proxy_auth::detail::prompt_wait() = std::chrono::milliseconds(50);
  foundation_testing::TempDir folder;
  const auto cert = quarn_testing::make_test_certificate(folder.path());
  setenv("NODE_EXTRA_CA_CERTS", cert.certificate_file.c_str(), 1);
  HttpTestServer origin({"127.0.0.2", quarn_testing::TlsFiles{cert.certificate_file.string(), cert.key_file.string()}});
  origin.route("GET", "/secure", [](const HttpRequest& request) {
    return HttpResponse{.body = "secure:" + request.header("Via").value_or("no proxy header inside TLS")};
  });
  testing_support::TinyProxy proxy({{"alice", "s3cret"}});
  unsetenv("NO_PROXY");
  unsetenv("no_proxy");
  setenv("https_proxy", ("http://alice:s3cret@127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  EXPECT_EQ(request_proxy(origin.url("/secure")), proxy_tunnel::relay_proxy_url());

  Request request;
  request.url = origin.url("/secure");
  const auto response = send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(testing_support::text(response->body), "secure:no proxy header inside TLS");

  // Without the password the proxy's refusal comes back through the relay.
  setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  const Relay relay = start_relay();
  const std::string answer = talk(relay, "CONNECT 127.0.0.2:" + std::to_string(origin.port()) +
                                                 " HTTP/1.1\r\nProxy-Authorization: " + authorization(relay) + "\r\n\r\n");
  EXPECT_EQ(answer, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"Tinyproxy\"\r\n\r\n");
}

TEST(Relay, AnUpstreamChallengeIsPassedOnOnlyWhenItIsCleanAndShort) {
  // No window answers the credentials prompt here: its wait ends soon.
  setenv("VORNA_CLI_TEST_FORBID_REAL_KEYRING", "1", 1);
  proxy_auth::detail::prompt_wait() = std::chrono::milliseconds(50);
  std::string challenge;
  HttpTestServer upstream;
  upstream.fallback([&challenge](const HttpRequest&) {
    return HttpResponse{.status = 407, .headers = {{"Proxy-Authenticate", challenge}}};
  });
  unsetenv("NO_PROXY");
  unsetenv("no_proxy");
  setenv("https_proxy", upstream.url("/").c_str(), 1);
  const Relay relay = start_relay();
  const std::string bare = "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n";
  struct Case {
    std::string challenge;
    std::string answer;
  };
  const Case cases[] = {
      {"Basic realm=\"corp\"", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n\r\n"},
      {"Basic realm=\"c\x01rp\"", bare},
      {"Basic realm=\"" + std::string(2034, 'r') + "\"",  // 2048 bytes
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"" + std::string(2034, 'r') + "\"\r\n\r\n"},
      {"Basic realm=\"" + std::string(2035, 'r') + "\"", bare},
  };
  for (const auto& c : cases) {
    challenge = c.challenge;
    EXPECT_EQ(talk(relay, "CONNECT h.example:443 HTTP/1.1\r\nProxy-Authorization: " + authorization(relay) + "\r\n\r\n"),
              c.answer)
        << c.challenge.size();
  }
}

TEST(Relay, RoutesFollowTheProxyChoice) {
  unsetenv("https_proxy");
  unsetenv("HTTPS_PROXY");
  unsetenv("ALL_PROXY");
  unsetenv("all_proxy");
  unsetenv("VORNA_PROXY");
  EXPECT_EQ(tunnel_upstream_for_host("example.com:443").kind, TunnelRouteKind::Direct);
  setenv("https_proxy", "socks5://socks.corp", 1);
  EXPECT_EQ(tunnel_upstream_for_host("example.com:443").kind, TunnelRouteKind::Unsupported);
  setenv("https_proxy", "http://bob:pw@proxy.corp:3128", 1);
  const auto route = tunnel_upstream_for_host("example.com:443");
  ASSERT_EQ(route.kind, TunnelRouteKind::Proxy);
  EXPECT_EQ(route.endpoint->host, "proxy.corp");
  EXPECT_EQ(route.endpoint->port, 3128);
  EXPECT_EQ(route.endpoint->user, "bob");
  EXPECT_EQ(route.endpoint->password, "pw");
  EXPECT_EQ(proxy_url_with_credentials(*proxy_failover::proxy_for_url_probed("https://example.com/")), "http://bob:pw@proxy.corp:3128");
  EXPECT_EQ(request_proxy("https://example.com/"), proxy_tunnel::relay_proxy_url());
}

}  // namespace
}  // namespace quarn_net
