// The desktop's proxy as requests see it: a `gsettings` of the test's own
// answers from a table, and every decision is checked with its log line.

#include "quarn_net/system_proxy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/log.hpp"
#include "proxy_clock.hpp"
#include "quarn_net/child_proxy.hpp"
#include "quarn_net/seam.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_testing/fake_gsettings.hpp"
#include "quarn_testing/http_server.hpp"
#include "quarn_testing/tls.hpp"
#include "support.hpp"

namespace quarn_net {
namespace {

using namespace std::chrono_literals;
using Table = std::map<std::pair<std::string, std::string>, std::string>;
namespace os_proxy = proxy_core::os_proxy;

std::mutex& lines_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}
std::vector<std::string> take_lines() {
  std::lock_guard lock(lines_mutex());
  return std::exchange(log_lines(), {});
}

std::atomic<std::int64_t> fake_now_ns{1'000'000'000'000};
detail::ProxyClock::time_point fake_now() {
  return detail::ProxyClock::time_point(std::chrono::nanoseconds(fake_now_ns.load()));
}
void advance(std::chrono::nanoseconds by) { fake_now_ns += by.count(); }

const std::string kBase = "org.gnome.system.proxy";
const std::string kHttp = kBase + ".http";
const std::string kHttps = kBase + ".https";
const std::string kSocks = kBase + ".socks";

Table manual(Table more) {
  more[{kBase, "mode"}] = "'manual'";
  return more;
}

// Each case runs in a process of its own: the caches start empty.
class DesktopProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"VORNA_PROXY", "VORNA_PROXYSERVER", "vorna_proxyserver", "HTTPS_PROXY", "https_proxy",
                             "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy",
                             "VORNA_NOPROXY", "vorna_noproxy"})
      ::unsetenv(name);
    (void)foundation::log::install_sink([](const foundation::log::Record& record) {
      std::lock_guard lock(lines_mutex());
      log_lines().emplace_back(record.message);
    });
    detail::set_proxy_clock(fake_now);
  }
  quarn_testing::FakeGsettings gsettings;
};

TEST_F(DesktopProxy, EachDesktopSettingGivesItsDecisionAndLogLine) {
  struct Case {
    const char* name;
    Table table;
    const char* url;
    std::optional<std::string> proxy;
    bool bypassed;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"mode none", {{{kBase, "mode"}, "'none'"}}, "http://none.example/", std::nullopt, false, {}},
      {"unreadable", {}, "http://unreadable.example/", std::nullopt, false, {}},
      {"manual http with port", manual({{{kHttp, "host"}, "'proxy.corp'"}, {{kHttp, "port"}, "3128"}}),
       "http://a.example/x", "http://proxy.corp:3128", false,
       {"proxy: http://a.example/x resolved to http://proxy.corp:3128 (system)"}},
      {"manual https without port", manual({{{kHttps, "host"}, "'secure.corp'"}}), "https://b.example/",
       "http://secure.corp", false, {"proxy: https://b.example/ resolved to http://secure.corp (system)"}},
      {"socks", manual({{{kSocks, "host"}, "'socks.corp'"}, {{kSocks, "port"}, "1080"}}), "socks5://c.example/",
       "socks5://socks.corp:1080", false, {"proxy: socks5://c.example/ resolved to socks5://socks.corp:1080 (system)"}},
      {"ignore *", manual({{{kHttp, "host"}, "'p.corp'"}, {{kBase, "ignore-hosts"}, "['*']"}}), "http://d.example/",
       std::nullopt, true, {}},
      {"ignore .domain", manual({{{kHttp, "host"}, "'p.corp'"}, {{kBase, "ignore-hosts"}, "['.corp.example']"}}),
       "http://www.corp.example/", std::nullopt, true, {}},
      {"ignore *.domain misses a look-alike",
       manual({{{kHttp, "host"}, "'p.corp'"}, {{kBase, "ignore-hosts"}, "['*.corp.example']"}}),
       "http://evilcorp.example/", "http://p.corp", false,
       {"proxy: http://evilcorp.example/ resolved to http://p.corp (system)"}},
      {"ignore 10/8", manual({{{kHttp, "host"}, "'p.corp'"}, {{kBase, "ignore-hosts"}, "['10/8']"}}),
       "http://10.9.8.7/", std::nullopt, true, {}},
      {"ignore IPv6 in brackets", manual({{{kHttp, "host"}, "'p.corp'"}, {{kBase, "ignore-hosts"}, "['fd00::5']"}}),
       "http://[fd00::5]:8080/", std::nullopt, true, {}},
      {"auto with an address",
       {{{kBase, "mode"}, "'auto'"}, {{kBase, "autoconfig-url"}, "'http://wpad.corp/proxy.pac'"}},
       "http://e.example/", std::nullopt, false,
       {"proxy: WARN an automatic proxy configuration (http://wpad.corp/proxy.pac) is set, but this platform has no PAC "
        "evaluator \u2014 connecting directly. Set an explicit proxy, or HTTPS_PROXY/HTTP_PROXY, to route through it."}},
      {"the same address again warns no more",
       {{{kBase, "mode"}, "'auto'"}, {{kBase, "autoconfig-url"}, "'http://wpad.corp/proxy.pac'"}},
       "http://f.example/", std::nullopt, false, {}},
  };
  for (const Case& c : cases) {
    gsettings.set(c.table);
    take_lines();
    bool bypassed = !c.bypassed;
    const auto decision = system_proxy_for_url(c.url, &bypassed);
    EXPECT_EQ(decision ? std::optional(decision->url) : std::nullopt, c.proxy) << c.name;
    if (decision) {
      EXPECT_EQ(decision->source, ProxySource::System) << c.name;
    }
    EXPECT_EQ(bypassed, c.bypassed) << c.name;
    EXPECT_EQ(take_lines(), c.lines) << c.name;
  }
  EXPECT_EQ(first_proxy_notice(), "http://wpad.corp/proxy.pac");
}

TEST_F(DesktopProxy, AnswersAreKeptPerOriginForThirtySeconds) {
  gsettings.set(manual({{{kHttp, "host"}, "'p.corp'"}}));
  ASSERT_EQ(system_proxy_for_url("http://a.example/one")->url, "http://p.corp");
  gsettings.set({{{kBase, "mode"}, "'none'"}});
  gsettings.clear_calls();
  advance(29s);
  EXPECT_EQ(system_proxy_for_url("http://A.EXAMPLE:80/two")->url, "http://p.corp");
  EXPECT_TRUE(gsettings.calls().empty());
  advance(1s);
  EXPECT_EQ(system_proxy_for_url("http://a.example/three"), std::nullopt);
  EXPECT_EQ(gsettings.calls(), std::vector<std::string>{"org.gnome.system.proxy mode"});
  // The negative answer is kept as well.
  gsettings.clear_calls();
  EXPECT_EQ(system_proxy_for_url("http://a.example/four"), std::nullopt);
  EXPECT_TRUE(gsettings.calls().empty());
}

TEST_F(DesktopProxy, AFreshReadRefreshesTheCacheAndAReadMadeElsewhereIsRecorded) {
  gsettings.set(manual({{{kHttp, "host"}, "'p.corp'"}}));
  ASSERT_EQ(system_proxy_for_url("http://a.example/")->url, "http://p.corp");
  gsettings.set(manual({{{kHttp, "host"}, "'q.corp'"}, {{kHttp, "port"}, "8080"}}));
  const auto reading = resolve_system_proxy_now("http://a.example/x");
  ASSERT_TRUE(reading);
  EXPECT_EQ(std::get<os_proxy::ProxyDescription>(reading->outcome).url, "http://q.corp:8080");
  gsettings.clear_calls();
  EXPECT_EQ(system_proxy_for_url("http://a.example/")->url, "http://q.corp:8080");
  EXPECT_TRUE(gsettings.calls().empty());

  record_system_proxy("http://b.example/", os_proxy::system_proxy::Bypass{});
  bool bypassed = false;
  EXPECT_EQ(system_proxy_for_url("http://b.example/", &bypassed), std::nullopt);
  EXPECT_TRUE(bypassed);
  EXPECT_TRUE(gsettings.calls().empty());

  // What the doctor shows and what git is given.
  EXPECT_EQ(display_proxy_for_url("http://a.example/"), std::pair(std::string("http://q.corp:8080"), ProxySource::System));
  EXPECT_EQ(proxy_url_for("http://a.example/"), "http://q.corp:8080");
  EXPECT_EQ(proxy_url_for("http://b.example/"), std::nullopt);
}

TEST_F(DesktopProxy, TheCacheNeverHoldsMoreThanSixtyFourOrigins) {
  for (int i = 0; i < 64; ++i) cache_system_proxy("http://host" + std::to_string(i), std::nullopt, false);
  EXPECT_TRUE(system_proxy_cache_get("http://host0"));
  EXPECT_TRUE(system_proxy_cache_get("http://host63"));
  cache_system_proxy("http://host64", std::nullopt, true);
  EXPECT_FALSE(system_proxy_cache_get("http://host0"));
  EXPECT_FALSE(system_proxy_cache_get("http://host63"));
  EXPECT_TRUE(system_proxy_cache_get("http://host64")->bypassed);
}

TEST_F(DesktopProxy, AHungDesktopIsReportedAndCostsOneWait) {
  gsettings.set({{{kBase, "mode"}, quarn_testing::FakeGsettings::hang}});
  EXPECT_EQ(system_proxy_for_url("https://user:secret@hung.example/"), std::nullopt);
  EXPECT_EQ(take_lines(), std::vector<std::string>{"proxy: WARN could not resolve a proxy for "
                                                   "https://[redacted]@hung.example/: gsettings did not answer within "
                                                   "2000 ms"});
  gsettings.clear_calls();
  EXPECT_EQ(system_proxy_for_url("https://hung.example/again"), std::nullopt);
  EXPECT_TRUE(gsettings.calls().empty());
}

TEST_F(DesktopProxy, TheAutoconfigPolicyKeepsTheDesktopUnread) {
  seam::install({.proxy_autoconfig_disabled = [] { return true; }});
  gsettings.set(manual({{{kHttp, "host"}, "'p.corp'"}}));
  EXPECT_EQ(system_proxy_for_url("http://a.example/"), std::nullopt);
  EXPECT_TRUE(gsettings.calls().empty());
}

TEST_F(DesktopProxy, ServiceOriginsAgreeingOnOneProxyMakeTheCommonProxy) {
  using os_static_bypass::OriginAnswer;
  const ProxySpec system{"http://p.corp:3128", {}, std::nullopt, std::nullopt, ProxySource::System};
  ProxySpec other = system;
  other.url = "http://q.corp:3128";
  ProxySpec pac = system;
  pac.source = ProxySource::Pac;
  using os_static_bypass::common_proxy;
  EXPECT_EQ(common_proxy({{system, false}, {system, false}}), system);
  EXPECT_EQ(common_proxy({{system, false}, {other, false}}), std::nullopt);
  EXPECT_EQ(common_proxy({{std::nullopt, true}, {system, false}}), system);
  EXPECT_EQ(common_proxy({{std::nullopt, true}, {pac, false}}), std::nullopt);
  EXPECT_EQ(common_proxy({{system, false}, {std::nullopt, false}}), std::nullopt);
  EXPECT_EQ(common_proxy({{std::nullopt, true}}), std::nullopt);
  ProxySpec socks = system;
  socks.url = "socks5://s.corp:1080";
  EXPECT_EQ(common_proxy({{socks, false}}), socks);
}

TEST_F(DesktopProxy, AStaleSnapshotIsServedWhileOneRefreshRuns) {
  gsettings.set(manual({{{kHttps, "host"}, "'p.corp'"}, {{kHttps, "port"}, "3128"}}));
  // No snapshot yet: the first call reads the desktop on the caller's thread.
  ASSERT_EQ(cached_system_proxy()->url, "http://p.corp:3128");
  const std::size_t origins = os_static_bypass::service_origins().size();
  EXPECT_EQ(gsettings.calls().size(), origins * 4);  // mode, host, port, ignore-hosts

  // The desktop now answers slowly; the snapshot and the cache are stale.
  gsettings.set({{{kBase, "mode"}, "<sleep 0.3>'none'"}});
  gsettings.clear_calls();
  advance(30s);
  std::optional<ProxySpec> answers[2];
  std::chrono::steady_clock::duration took[2];
  std::thread callers[2];
  for (int i = 0; i < 2; ++i)
    callers[i] = std::thread([&, i] {
      const auto start = std::chrono::steady_clock::now();
      answers[i] = cached_system_proxy();
      took[i] = std::chrono::steady_clock::now() - start;
    });
  for (auto& caller : callers) caller.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(answers[i]->url, "http://p.corp:3128");  // the stale snapshot, at once
    EXPECT_LT(took[i], 250ms);
  }
  // The one refresh reads each origin's mode once, then serves the new answer.
  for (int i = 0; i < 400 && cached_system_proxy().has_value(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(cached_system_proxy(), std::nullopt);
  EXPECT_EQ(gsettings.calls().size(), origins);
}

TEST_F(DesktopProxy, ChildrenGetTheDesktopProxyThatEveryServiceAgreesOn) {
  gsettings.set(manual({{{kHttps, "host"}, "'p.corp'"}, {{kHttps, "port"}, "3128"}}));
  const auto changes = apply_proxy_env();
  std::map<std::string, std::optional<std::string>> by_name;
  for (const auto& change : changes) by_name[change.name] = change.value;
  EXPECT_EQ(by_name["HTTPS_PROXY"], "http://p.corp:3128");
  EXPECT_EQ(by_name["http_proxy"], "http://p.corp:3128");
  EXPECT_EQ(by_name["NO_PROXY"], "localhost,127.0.0.1,::1");
  const auto lines = take_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "proxy: exporting http://p.corp:3128 (system) to the child environment"),
            lines.end());
}

TEST_F(DesktopProxy, RequestsAndChildrenGoThroughTheProxyTheDesktopNames) {
  foundation_testing::TempDir folder;
  const auto cert = quarn_testing::make_test_certificate(folder.path());
  ::setenv("NODE_EXTRA_CA_CERTS", cert.certificate_file.c_str(), 1);
  // 127.0.0.2 is not one of the loopback names that always go direct.
  quarn_testing::HttpTestServer origin(
      {"127.0.0.2", quarn_testing::TlsFiles{cert.certificate_file.string(), cert.key_file.string()}});
  origin.route("GET", "/hello", [](const quarn_testing::HttpRequest&) { return quarn_testing::HttpResponse{.body = "hello"}; });
  testing_support::TinyProxy proxy;
  gsettings.set(manual({{{kHttps, "host"}, "'127.0.0.1'"}, {{kHttps, "port"}, std::to_string(proxy.port())}}));

  Request request;
  request.url = origin.url("/hello");
  const auto response = send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(testing_support::text(response->body), "hello");
  EXPECT_NE(proxy.log().find("CONNECT 127.0.0.2:" + std::to_string(origin.port())), std::string::npos) << proxy.log();

  std::map<std::string, std::optional<std::string>> exported;
  for (const auto& change : apply_proxy_env()) exported[change.name] = change.value;
  EXPECT_EQ(exported["HTTPS_PROXY"], proxy.url());
  EXPECT_EQ(exported["HTTP_PROXY"], proxy.url());
}

TEST_F(DesktopProxy, FailedAutomaticConfigurationsAreRememberedPerOrigin) {
  using pac_failures::PacFailure;
  const os_proxy::SystemProxy failed_b = os_proxy::system_proxy::PacFailed{"http://b.corp/p.pac", 12167};
  const std::string warning_b =
      "proxy: WARN the PAC script (http://b.corp/p.pac) is unreachable or invalid (WinHTTP error 12167) \u2014 "
      "connecting directly. Fix the script's address, or set an explicit proxy, or HTTPS_PROXY/HTTP_PROXY, to route "
      "through a proxy.";
  EXPECT_EQ(pac_failures::current_failure(), std::nullopt);
  EXPECT_EQ(system_result_to_spec("https://svc.example/a", failed_b), std::nullopt);
  EXPECT_EQ(system_result_to_spec("https://SVC.example:443/b", failed_b), std::nullopt);
  EXPECT_EQ(take_lines(), std::vector<std::string>{warning_b});
  pac_failures::record_failure("https://svc.example/", "http://b.corp/p.pac", 12029);
  EXPECT_EQ(take_lines().size(), 1u);  // another code: warned again

  pac_failures::record_failure("https://other.example/", "http://a.corp/p.pac", 1);
  EXPECT_EQ(pac_failures::current_failure(), (PacFailure{"http://a.corp/p.pac", 1, false}));

  // An explicit rule for an origin hides its failure, rechecked every 2 seconds.
  ::setenv("NO_PROXY", "other.example", 1);
  EXPECT_EQ(pac_failures::current_failure(), (PacFailure{"http://a.corp/p.pac", 1, false}));
  advance(2s);
  EXPECT_EQ(pac_failures::current_failure(), (PacFailure{"http://b.corp/p.pac", 12029, false}));

  // Any other outcome for the origin clears it; the same failure later warns again.
  system_result_to_spec("https://svc.example/c", os_proxy::system_proxy::None{});
  advance(2s);
  EXPECT_EQ(pac_failures::current_failure(), std::nullopt);
  take_lines();
  system_result_to_spec("https://svc.example/a", failed_b);
  EXPECT_EQ(take_lines(), std::vector<std::string>{warning_b});
}

}  // namespace
}  // namespace quarn_net
