#include "secret_service_parts.hpp"

#include <gtest/gtest.h>

namespace proxy_core::secret_service {
namespace {

TEST(ProxyLookupKey, TakesSchemeHostAndPortWithTheSchemesDefaults) {
  struct Case { const char* url; LookupKey key; };
  const Case cases[] = {
      {"http://proxy.corp:3128", {"http", "proxy.corp", 3128}},
      {"HTTPS://Proxy.Corp/path:99", {"https", "Proxy.Corp", 443}},
      {"ftp://proxy.corp", {"ftp", "proxy.corp", 21}},
      {"socks5://proxy.corp", {"socks5", "proxy.corp", 80}},
      {"proxy.corp:8080", {"http", "proxy.corp", 8080}},
      {"proxy.corp", {"http", "proxy.corp", 80}},
      {"http://proxy.corp:+8080", {"http", "proxy.corp", 8080}},
      {"http://proxy.corp:99999", {"http", "proxy.corp", 80}},
      {"https://proxy.corp:+", {"https", "proxy.corp", 443}},
      {"http://proxy.corp:80a", {"http", "proxy.corp", 80}},
      {"http://proxy.corp:", {"http", "proxy.corp", 80}},
      {"http://proxy.corp:0", {"http", "proxy.corp", 0}},
      {"http://[fd00::1]:3128", {"http", "[fd00", 80}},
      {"http://:3128", {"http", "", 3128}},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup_key(c.url), c.key) << c.url;
}

TEST(ProxyAddressHost, IsTheHostWithoutPortPathOrBrackets) {
  struct Case { const char* url; std::optional<std::string> host; };
  const Case cases[] = {
      {"http://proxy.corp:3128", "proxy.corp"},
      {"\xE2\x80\x83 proxy.corp:3128/x \t", "proxy.corp"},
      {"http://[fd00::1]:3128", "fd00::1"},
      {"[fd00::1]", "fd00::1"},
      {"http://[fd00::1", std::nullopt},
      {"http://[]:3128", std::nullopt},
      {"http://:3128", std::nullopt},
      {" \n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(proxy_address_host(c.url), c.host) << c.url;
}

TEST(PairCredentials, NeedsBothHalvesAndAcceptsAnEmptyPassword) {
  EXPECT_EQ(pair_credentials("ann", ""), ProxyCredentials("ann", ""));
  EXPECT_EQ(pair_credentials(std::nullopt, "secret"), std::nullopt);
  EXPECT_EQ(pair_credentials("ann", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace proxy_core::secret_service
