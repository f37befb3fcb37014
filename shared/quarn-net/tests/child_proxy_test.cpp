#include "quarn_net/child_proxy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "quarn_store/json_library.hpp"

#include "foundation/log.hpp"
#include "quarn_net/net.hpp"
#include "quarn_net/seam.hpp"
#include "quarn_net/proxy_auth.hpp"
#include "quarn_net/proxy_tunnel.hpp"

namespace quarn_proc {
void PrintTo(const EnvChange& change, std::ostream* out) {
  *out << change.name << (change.value ? "=" + *change.value : " removed");
}
}  // namespace quarn_proc

namespace quarn_net {
namespace {

using Changes = std::vector<quarn_proc::EnvChange>;
using quarn_proc::EnvChange;

std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}

// Each case runs in a process of its own: the environment and the slots
// start empty.
class ChildProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"VORNA_PROXY", "VORNA_PROXYSERVER", "vorna_proxyserver", "HTTPS_PROXY", "https_proxy",
                             "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"}) {
      ::unsetenv(name);
    }
    (void)foundation::log::install_sink(
        [](const foundation::log::Record& record) { log_lines().emplace_back(record.message); });
  }
  // The provider slots are filled once per process; they read the document
  // and the NO_PROXY switch the case sets.
  static void use_settings(quarn_store::Json document) {
    static quarn_store::Json current;
    current = std::move(document);
    seam::install({.proxy_document = [] { return std::optional<quarn_store::Json>(current); }});
  }
  static void use_no_proxy_switch(bool on) {
    static bool current = false;
    current = on;
    seam::install({.honour_no_proxy = [] { return current; }});
  }
};

const Changes kRemovals = {{"HTTP_PROXY", std::nullopt},  {"http_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                           {"https_proxy", std::nullopt}, {"ALL_PROXY", std::nullopt},  {"all_proxy", std::nullopt},
                           {"NO_PROXY", std::nullopt},    {"no_proxy", std::nullopt},   {"VORNA_PROXY", std::nullopt},
                           {"vorna_proxy", std::nullopt}};

Changes http_proxy_changes(const std::string& value, const std::string& no_proxy) {
  return {{"HTTP_PROXY", value}, {"http_proxy", value},   {"HTTPS_PROXY", value},
          {"https_proxy", value}, {"NO_PROXY", no_proxy}, {"no_proxy", no_proxy}};
}

TEST_F(ChildProxy, WithoutAProxyAnywhereEveryProxyVariableIsRemoved) {
  ::setenv("http_proxy", "gopher://not.a.proxy:70", 1);  // a value the proxy syntax refuses
  use_settings({{"url", "  "}, {"noProxy", "intern.corp"}});
  EXPECT_EQ(apply_proxy_env(), kRemovals);
  EXPECT_EQ(log_lines(), std::vector<std::string>{"proxy: no proxy for the child environment"});
  EXPECT_EQ(child_proxy(), std::nullopt);
}

TEST_F(ChildProxy, TheEnvironmentComesFirstThenTheSettingsDocument) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> environment;
    bool product_switch;
    quarn_store::Json settings;
    Changes changes;
    const char* log;
  };
  const Case cases[] = {
      {{{"HTTPS_PROXY", "socks5://ann:s%40cret@socks.corp:1080"}, {"HTTP_PROXY", "http://plain.corp:3128"}},
       false,
       {{"url", "http://settings.corp:8080"}},
       {{"ALL_PROXY", "socks5://ann:s%40cret@socks.corp:1080"},
        {"all_proxy", "socks5://ann:s%40cret@socks.corp:1080"},
        {"NO_PROXY", "localhost,127.0.0.1,::1"},
        {"no_proxy", "localhost,127.0.0.1,::1"}},
       "proxy: exporting socks5://socks.corp:1080 (environment) to the child environment"},
      {{{"NO_PROXY", "Intern.Corp, intern.corp\tBuild.Corp"}, {"no_proxy", "ignored.corp"}},
       false,
       {{"url", " http://settings.corp:8080 "}, {"noProxy", "INTERN.corp,,other.corp localhost"}},
       http_proxy_changes("http://settings.corp:8080", "intern.corp,build.corp,other.corp,localhost,127.0.0.1,::1"),
       "proxy: exporting http://settings.corp:8080 (settings) to the child environment"},
      {{{"VORNA_PROXYSERVER", "product.corp:9"}, {"HTTP_PROXY", "http://plain.corp:3128"}},
       true,
       quarn_store::Json::object(),
       http_proxy_changes("http://product.corp:9", "localhost,127.0.0.1,::1"),
       "proxy: exporting http://product.corp:9 (environment) to the child environment"},
      {{{"VORNA_PROXYSERVER", "product.corp:9"}, {"HTTP_PROXY", "http://plain.corp:3128"}},
       false,
       quarn_store::Json::object(),
       http_proxy_changes("http://plain.corp:3128", "localhost,127.0.0.1,::1"),
       "proxy: exporting http://plain.corp:3128 (environment) to the child environment"},
      {{},
       false,
       {{"url", "ftp://not.a.proxy"}},
       kRemovals,
       "proxy: no proxy for the child environment"},
  };
  for (const Case& c : cases) {
    SetUp();
    log_lines().clear();
    for (const auto& [name, value] : c.environment) ::setenv(name, value, 1);
    use_no_proxy_switch(c.product_switch);
    use_settings(c.settings);
    EXPECT_EQ(apply_proxy_env(), c.changes) << c.log;
    EXPECT_EQ(log_lines(), std::vector<std::string>{c.log});
  }
}

TEST_F(ChildProxy, CredentialsAnsweredEarlierInTheRunGoIntoTheUrl) {
  use_settings({{"url", "http://settings.corp:8080"}});
  proxy_auth::submit_answer("settings.corp", 8080, {.username = "bob", .password = "p@ss word", .id = 1});
  EXPECT_EQ(apply_proxy_env(),
            http_proxy_changes("http://bob:p%40ss%20word@settings.corp:8080", "localhost,127.0.0.1,::1"));
  EXPECT_EQ(log_lines(),
            std::vector<std::string>{"proxy: exporting http://settings.corp:8080 (settings) to the child environment"})
      << "the log never carries the password";

  // A proxy that names its own user keeps it.
  ::setenv("HTTP_PROXY", "http://carol:pw@settings.corp:8080", 1);
  EXPECT_EQ(apply_proxy_env(), http_proxy_changes("http://carol:pw@settings.corp:8080", "localhost,127.0.0.1,::1"));
}

TEST(NoProxyList, EachEntryOnceInLowerCaseThenTheLoopbackNames) {
  EXPECT_EQ(build_no_proxy_list({}), (std::vector<std::string>{"localhost", "127.0.0.1", "::1"}));
  EXPECT_EQ(build_no_proxy_list({"::1, ÉCOLE.example\xE2\x80\x83.Corp", "école.example,LOCALHOST"}),
            (std::vector<std::string>{"::1", "école.example", ".corp", "localhost", "127.0.0.1"}));
}

}  // namespace
}  // namespace quarn_net
