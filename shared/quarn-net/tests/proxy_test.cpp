#include <gtest/gtest.h>

#include <cstdlib>

#include "quarn_store/json_library.hpp"

#include "quarn_net/proxy.hpp"
#include "quarn_net/seam.hpp"
#include "quarn_testing/http_server.hpp"
#include "support.hpp"

namespace quarn_net {
namespace {

void clear_proxy_environment() {
  for (const char* name : {"VORNA_PROXY", "VORNA_PROXYSERVER", "vorna_proxyserver", "HTTPS_PROXY", "https_proxy",
                           "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy",
                           "VORNA_NOPROXY", "vorna_noproxy"})
    unsetenv(name);
}

std::optional<std::string> chosen(std::string_view url) {
  const auto spec = proxy_for_url(url);
  if (!spec) return std::nullopt;
  return proxy_url_with_credentials(*spec);
}

TEST(ProxyValue, Syntax) {
  struct Case {
    const char* value;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"proxy.corp:3128", "http://proxy.corp:3128"},
      {"SOCKS://proxy.corp", "socks5://proxy.corp:1080"},
      {"socks5h://[fd00::1]", "socks5h://[fd00::1]:1080"},
      {"socks5://[fd00::1]:9050", "socks5://[fd00::1]:9050"},
      {"https://proxy.corp:8443/path?x#y", "https://proxy.corp:8443"},
      {"ftp://proxy.corp:21", std::nullopt},
      {"http://user@", std::nullopt},
      {"http:///path", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto spec = parse_proxy_value(c.value, ProxySource::Environment);
    EXPECT_EQ(spec ? std::optional(spec->url) : std::nullopt, c.url) << c.value;
  }
  const auto with_user = parse_proxy_value("http://d%C3%A9v%20one:p%40ss:word@proxy:8080", ProxySource::Settings);
  ASSERT_TRUE(with_user);
  EXPECT_EQ(with_user->user, "d\xc3\xa9v one");
  EXPECT_EQ(with_user->password, "p@ss:word");
  EXPECT_EQ(with_user->source, ProxySource::Settings);
  EXPECT_EQ(proxy_url_with_credentials(*with_user), "http://d%C3%A9v%20one:p%40ss%3Aword@proxy:8080");
  ProxySpec only_user{"http://proxy:1", {}, "bob", std::nullopt, ProxySource::Environment};
  EXPECT_EQ(proxy_url_with_credentials(only_user), "http://bob:@proxy:1");
}

TEST(ProxyChoice, EnvironmentOrderAndExclusions) {
  clear_proxy_environment();
  setenv("http_proxy", "proxy.corp:3128", 1);
  EXPECT_EQ(chosen("http://api.example.com/"), "http://proxy.corp:3128");
  EXPECT_EQ(chosen("http://127.0.0.1/"), std::nullopt);
  EXPECT_EQ(chosen("http://LOCALHOST:8080/"), std::nullopt);
  EXPECT_EQ(chosen("http://[::1]/"), std::nullopt);
  EXPECT_EQ(chosen("https://api.example.com/"), std::nullopt);  // switch off: https reads only the https names

  setenv("HTTPS_PROXY", "ftp://unusable", 1);
  setenv("https_proxy", "secure.corp:1", 1);
  EXPECT_EQ(chosen("https://api.example.com/"), "http://secure.corp:1");

  setenv("NO_PROXY", ".Example.com, 10.1.2.3 corp.local:8443", 1);
  EXPECT_EQ(chosen("https://API.EXAMPLE.COM./x"), std::nullopt);
  EXPECT_EQ(chosen("http://10.1.2.3/"), std::nullopt);
  EXPECT_EQ(chosen("http://10.1.2.30/"), "http://proxy.corp:3128");
  EXPECT_EQ(chosen("https://corp.local:8443/"), std::nullopt);
  EXPECT_EQ(chosen("https://corp.local/"), "http://secure.corp:1");

  // Any Unicode white space separates entries and is trimmed from values.
  setenv("NO_PROXY", "a.example\u00A0b.example\u3000c.example", 1);
  setenv("https_proxy", "\u2003secure.corp:2\u00A0", 1);
  for (const char* excluded : {"https://a.example/", "https://b.example/", "https://c.example/"})
    EXPECT_EQ(chosen(excluded), std::nullopt) << excluded;
  EXPECT_EQ(chosen("https://d.example/"), "http://secure.corp:2");
}

TEST(ProxyChoice, ProductSwitchReadsEveryNameInOneOrder) {
  clear_proxy_environment();
  seam::install({.honour_no_proxy = [] { return true; }});
  setenv("HTTPS_PROXY", "https-proxy:1", 1);
  setenv("HTTP_PROXY", "http-proxy:2", 1);
  EXPECT_EQ(chosen("http://api.example.com/"), "http://https-proxy:1");
  setenv("VORNA_PROXYSERVER", "vorna:3", 1);
  EXPECT_EQ(chosen("http://api.example.com/"), "http://vorna:3");
  setenv("VORNA_NOPROXY", "example.com", 1);
  EXPECT_EQ(chosen("http://api.example.com/"), std::nullopt);
  EXPECT_TRUE(env_no_proxy_matches("http://api.example.com/", "api.example.com", true));
  EXPECT_FALSE(env_no_proxy_matches("http://api.example.com/", "api.example.com", false));
}

TEST(ProxyChoice, SettingsDocumentAfterTheEnvironment) {
  clear_proxy_environment();
  seam::install({.proxy_document = [] {
    return std::optional<quarn_store::Json>(
        quarn_store::Json{{"url", "  http://settings.corp:8080  "}, {"noProxy", "internal.corp"}});
  }});
  EXPECT_EQ(chosen("https://api.example.com/"), "http://settings.corp:8080");
  EXPECT_EQ(proxy_for_url("https://api.example.com/")->source, ProxySource::Settings);
  EXPECT_EQ(chosen("https://wiki.internal.corp/"), std::nullopt);
  setenv("ALL_PROXY", "env.corp:1", 1);
  EXPECT_EQ(chosen("https://api.example.com/"), "http://env.corp:1");
  EXPECT_EQ(settings_proxy_for_host(quarn_store::Json{{"url", 5}}, "a"), std::nullopt);
  EXPECT_EQ(settings_proxy_for_host(quarn_store::Json::array(), "a"), std::nullopt);
}

TEST(ProxyChoice, UrlParts) {
  struct Case {
    const char* url;
    std::optional<std::string> host, port, origin;
  };
  const Case cases[] = {
      {"https://User:pw@Example.COM:8443/x?y#z", "Example.COM", "8443", "https://example.com:8443"},
      {"https://example.com:443/", "example.com", "443", "https://example.com"},
      {"http://[::1]:8080/", "::1", "8080", "http://[::1]:8080"},
      {"http://[fe80::1]/", "fe80::1", "80", "http://[fe80::1]"},
      {"no scheme", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_host(c.url), c.host) << c.url;
    EXPECT_EQ(url_port(c.url), c.port) << c.url;
    EXPECT_EQ(origin_key(c.url), c.origin) << c.url;
  }
}

TEST(ProxyChoice, AutoconfigSwitchLeavesEnvironmentAndSettings) {
  clear_proxy_environment();
  seam::install({.proxy_autoconfig_disabled = [] { return true; }});
  EXPECT_EQ(system_proxy_for_url("https://api.example.com/"), std::nullopt);
  setenv("https_proxy", "env.corp:1", 1);
  EXPECT_EQ(chosen("https://api.example.com/"), "http://env.corp:1");
}

TEST(ProxyChoice, PlainHttpRequestsGoThroughARealProxy) {
  clear_proxy_environment();
  // 127.0.0.2 is not one of the loopback names that always go direct.
  quarn_testing::HttpTestServer origin({"127.0.0.2", std::nullopt});
  origin.route("GET", "/via", [](const quarn_testing::HttpRequest& request) {
    return quarn_testing::HttpResponse{.body = request.header("Via").value_or("direct")};
  });
  testing_support::TinyProxy proxy({{"alice", "s3cret"}});
  setenv("http_proxy", ("http://alice:s3cret@127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  Request request;
  request.url = origin.url("/via");
  const auto response = send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_NE(testing_support::text(response->body).find("tinyproxy"), std::string::npos);
  setenv("http_proxy", ("http://alice:wrong@127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  const auto refused = send(request).value().status;
  EXPECT_TRUE(refused == 401 || refused == 407) << refused;
  EXPECT_EQ(origin.request_count("/via"), 1u);
}

}  // namespace
}  // namespace quarn_net
