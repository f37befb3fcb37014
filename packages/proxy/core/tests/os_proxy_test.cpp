#include "proxy_core/os_proxy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "quarn_testing/fake_gsettings.hpp"

namespace proxy_core::os_proxy {
namespace {

using namespace std::chrono_literals;
using Table = std::map<std::pair<std::string, std::string>, std::string>;

constexpr const char* kBase = "org.gnome.system.proxy";

SystemProxyReading proxy(std::string url) {
  return {ProxyDescription{std::move(url), "system", {}, std::nullopt, std::nullopt}, false};
}
const SystemProxyReading kNone{system_proxy::None{}, false};
const SystemProxyReading kBypass{system_proxy::Bypass{}, true};

TEST(GsettingsValues, QuotedModesPortsAndIgnoreLists) {
  EXPECT_EQ(parse_mode("'manual'"), GnomeProxyMode::Manual);
  EXPECT_EQ(parse_mode("manual"), GnomeProxyMode::Manual);
  EXPECT_EQ(parse_mode("'auto'"), GnomeProxyMode::Auto);
  EXPECT_EQ(parse_mode("'none'"), GnomeProxyMode::None);
  EXPECT_EQ(parse_mode("'manual"), std::nullopt);
  EXPECT_EQ(parse_mode("MANUAL"), std::nullopt);
  EXPECT_EQ(parse_mode("'"), std::nullopt);

  struct PortCase { const char* text; std::optional<std::uint16_t> port; };
  for (const PortCase& c : {PortCase{"3128", 3128}, {" +8080 ", 8080}, {"'443'", 443}, {"0", std::nullopt},
                            {"65536", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt}, {"80a", std::nullopt},
                            {"", std::nullopt}})
    EXPECT_EQ(parse_port(c.text), c.port) << c.text;

  using List = std::vector<std::string>;
  EXPECT_EQ(parse_ignore_hosts("@as []"), List{});
  EXPECT_EQ(parse_ignore_hosts("['localhost', '127.0.0.0/8', '::1']"), (List{"localhost", "127.0.0.0/8", "::1"}));
  EXPECT_EQ(parse_ignore_hosts("[ 'Corp.Example' ,, \"*.Lan\" ]"), (List{"corp.example", "*.lan"}));
}

TEST(IgnoreHosts, PatternsByKind) {
  struct Case { const char* host; const char* pattern; bool match; };
  const Case cases[] = {
      {"anything.example", "*", true},
      {"anything.example", "*.", true},
      {"corp.example", ".corp.example", true},
      {"a.b.corp.example", "*.corp.example", true},
      {"corp.example", "*.corp.example", true},
      {"notcorp.example", "corp.example", false},
      {"notcorp.example", "*corp.example", false},
      {"WWW.Corp.Example.", "corp.example", true},
      {"10.1.2.3", "10/8", true},
      {"11.1.2.3", "10/8", false},
      {"10.1.2.3", "10.0.0.0/33", false},
      {"10.1.2", "10/8", false},
      {"192.168.7.9", "192.168.0.0/16", true},
      {"8.8.8.8", "0.0.0.0/0", true},
      {"::1", "::1", true},
      {"::1", "::1/128", false},
      {"fd00::1", "[fd00::1]", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mapping::matches_ignore_hosts(c.host, {c.pattern}), c.match) << c.host << " against " << c.pattern;
}

TEST(RequestHost, FromTheAuthority) {
  EXPECT_EQ(mapping::target_host("http://user:pw@[::1]:8080/x"), "::1");
  EXPECT_EQ(mapping::target_host("https://Host.Example:443/p?q#f"), "Host.Example");
  EXPECT_EQ(mapping::target_host("host.example/path"), std::nullopt);
  EXPECT_EQ(mapping::target_host("http:///path"), std::nullopt);
  EXPECT_EQ(mapping::target_scheme("SOCKS5://h"), "socks5");
  EXPECT_EQ(mapping::target_scheme("h:1"), "http");
}

class DesktopSettings : public ::testing::Test {
 protected:
  quarn_testing::FakeGsettings gsettings;
};

TEST_F(DesktopSettings, OutcomeForEachMode) {
  struct Case {
    const char* name;
    Table table;
    const char* url;
    SystemProxyReading expected;
    std::vector<std::string> reads;
  };
  const std::string http = std::string(kBase) + ".http";
  const std::string https = std::string(kBase) + ".https";
  const std::string socks = std::string(kBase) + ".socks";
  const std::vector<Case> cases = {
      {"mode none reads nothing else", {{{kBase, "mode"}, "'none'"}, {{http, "host"}, "'p.corp'"}}, "http://a.example/",
       kNone, {"org.gnome.system.proxy mode"}},
      {"unreadable mode", {}, "http://a.example/", kNone, {"org.gnome.system.proxy mode"}},
      {"manual http with port",
       {{{kBase, "mode"}, "'manual'"}, {{http, "host"}, "'p.corp'"}, {{http, "port"}, "3128"},
        {{kBase, "ignore-hosts"}, "@as []"}},
       "http://a.example/",
       proxy("http://p.corp:3128"),
       {"org.gnome.system.proxy mode", "org.gnome.system.proxy.http host", "org.gnome.system.proxy.http port",
        "org.gnome.system.proxy ignore-hosts"}},
      {"manual https without port, scheme word http",
       {{{kBase, "mode"}, "manual"}, {{https, "host"}, "' s.corp '"}, {{https, "port"}, "0"}},
       "https://a.example/",
       proxy("http://s.corp"),
       {}},
      {"no fallback from https to http",
       {{{kBase, "mode"}, "'manual'"}, {{http, "host"}, "'p.corp'"}, {{https, "host"}, "''"}},
       "https://a.example/",
       kNone,
       {"org.gnome.system.proxy mode", "org.gnome.system.proxy.https host"}},
      {"socks",
       {{{kBase, "mode"}, "'manual'"}, {{socks, "host"}, "'s.corp'"}, {{socks, "port"}, "1080"}},
       "socks5://a.example/",
       proxy("socks5://s.corp:1080"),
       {}},
      {"bypassed loopback",
       {{{kBase, "mode"}, "'manual'"}, {{http, "host"}, "'p.corp'"},
        {{kBase, "ignore-hosts"}, "['localhost', '127.0.0.0/8', '::1']"}},
       "http://127.0.0.1:8080/",
       kBypass,
       {}},
      {"request without a host does not read the bypass list",
       {{{kBase, "mode"}, "'manual'"}, {{http, "host"}, "'p.corp'"}},
       "a.example",
       kNone,
       {"org.gnome.system.proxy mode", "org.gnome.system.proxy.http host", "org.gnome.system.proxy.http port"}},
      {"auto with an address ignores the bypass list",
       {{{kBase, "mode"}, "'auto'"}, {{kBase, "autoconfig-url"}, "' http://wpad.corp/proxy.pac '"},
        {{kBase, "ignore-hosts"}, "['*']"}},
       "http://a.example/",
       {system_proxy::Pac{"http://wpad.corp/proxy.pac"}, false},
       {"org.gnome.system.proxy mode", "org.gnome.system.proxy autoconfig-url"}},
      {"auto without an address", {{{kBase, "mode"}, "'auto'"}, {{kBase, "autoconfig-url"}, "''"}}, "http://a.example/",
       kNone, {}},
  };
  for (const Case& c : cases) {
    gsettings.set(c.table);
    gsettings.clear_calls();
    const auto reading = read_gnome_settings(c.url);
    ASSERT_TRUE(reading) << c.name << ": " << reading.error();
    EXPECT_EQ(*reading, c.expected) << c.name;
    if (!c.reads.empty()) {
      EXPECT_EQ(gsettings.calls(), c.reads) << c.name;
    }
  }
}

TEST_F(DesktopSettings, AHungGsettingsCountsAsUnsetInsteadOfStallingTheRequest) {
  const std::string http = std::string(kBase) + ".http";
  gsettings.set({{{kBase, "mode"}, "'manual'"}, {{http, "host"}, "'p.corp'"}, {{http, "port"}, quarn_testing::FakeGsettings::hang}});
  const auto started = std::chrono::steady_clock::now();
  const auto reading = read_gnome_settings("http://a.example/", 300ms);
  ASSERT_TRUE(reading);
  EXPECT_EQ(*reading, proxy("http://p.corp"));  // the port read timed out: no port
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  gsettings.set({{{kBase, "mode"}, quarn_testing::FakeGsettings::hang}});
  const auto unanswered = read_gnome_settings("http://a.example/", 300ms);
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error(), "gsettings did not answer within 300 ms");
}

TEST(DesktopSettingsWithoutGsettings, EveryReadIsNone) {
  const char* old = std::getenv("PATH");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("PATH", "/nonexistent-quarn-path", 1);
  const auto reading = read_gnome_settings("http://a.example/");
  const auto mode = gsettings_get(kBase, "mode");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(reading);
  EXPECT_EQ(*reading, kNone);
  EXPECT_EQ(mode, std::nullopt);
}

}  // namespace
}  // namespace proxy_core::os_proxy
