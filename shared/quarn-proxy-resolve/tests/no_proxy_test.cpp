#include "quarn_proxy_resolve/no_proxy.hpp"

#include <gtest/gtest.h>

namespace quarn_proxy_resolve {
namespace {

TEST(NoProxyEntry, MatchesHostsDomainsAddressesAndPorts) {
  struct Case {
    const char* entry;
    const char* host;
    std::optional<std::string_view> port;
    bool matches;
  };
  const Case cases[] = {
      {"*", "anything", "443", true},
      {"example.com", "example.com", "443", true},
      {"Example.COM", "api.example.com", "443", true},
      {"example.com", "notexample.com", "443", false},
      {".example.com", "example.com", "443", true},
      {"*.example.com", "a.b.example.com", "443", true},
      {"*.", "example.com", "443", false},
      {"..", "example.com", "443", false},
      {"example.com.", "example.com", "443", true},
      {"example.com:8443", "example.com", "8443", true},
      {"example.com:8443", "example.com", "443", false},
      {"example.com:8443", "example.com", std::nullopt, true},
      {"10.1.2.3", "10.1.2.3", "80", true},
      {"10.1.2.3", "10.1.2.30", "80", false},
      {"10.1.2.3", "x.10.1.2.3", "80", false},
      {"[::1]", "::1", "80", true},
      {"[::1]:8080", "::1", "80", false},
      {"[::1]:8080", "::1", "8080", true},
      {"fe80::1", "fe80::1", "80", true},
      {":8080", "example.com", "8080", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(no_proxy_entry_matches(c.entry, c.host, c.port), c.matches) << c.entry << " vs " << c.host;
}

}  // namespace
}  // namespace quarn_proxy_resolve
