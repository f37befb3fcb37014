// Proxy credentials against a real Secret Service: the program runs itself
// inside a private session bus with a gnome-keyring of its own, where
// secret-tool plays the desktop program that stored the items.

#include "proxy_core/secret_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/display/xvfb.hpp"
#include "quarn_testing/test_keyring.hpp"

namespace proxy_core::secret_service {
namespace {

using foundation_testing::run_child;

// Stores an item of the generic schema with the given attribute pairs.
void other_program_stores(std::vector<std::string> attributes, const std::string& secret) {
  std::vector<std::string> argv = {"secret-tool", "store", "--label=proxy", "xdg:schema",
                                   "org.freedesktop.Secret.Generic"};
  argv.insert(argv.end(), attributes.begin(), attributes.end());
  auto stored = run_child(
      {.argv = argv, .environment = std::nullopt, .stdin_data = secret, .deadline = std::chrono::seconds(10)});
  ASSERT_TRUE(stored.exited_with(0)) << stored.err;
}

TEST(ProxySecretService, AnItemNamingProtocolServerAndPortGivesItsPasswordWithoutAUserName) {
  other_program_stores({"protocol", "http", "server", "proxy-a.test", "port", "3128"}, "port-item");
  other_program_stores({"protocol", "https", "server", "proxy-b.test", "port", "443"}, "https-default");
  other_program_stores({"protocol", "ftp", "server", "proxy-b.test", "port", "21"}, "ftp-default");
  other_program_stores({"protocol", "http", "server", "proxy-b.test", "port", "80"}, "http-default");
  // An item of the other kind for the same proxy: the first stage wins.
  other_program_stores({"proxyAddress", "proxy-a.test", "username", "ann"}, "address-item");
  struct Case { const char* url; const char* password; };
  const Case cases[] = {
      {"http://proxy-a.test:3128", "port-item"},
      {"https://proxy-b.test", "https-default"},
      {"FTP://proxy-b.test/", "ftp-default"},
      {"proxy-b.test", "http-default"},
      {"http://proxy-b.test:99999", "http-default"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lookup_proxy_credentials(c.url), ProxyCredentials("", c.password)) << c.url;
  }
}

TEST(ProxySecretService, AnItemNamingTheProxyAddressNeedsAUserName) {
  other_program_stores({"proxyAddress", "proxy-c.test", "username", "ann"}, "ann's secret");
  other_program_stores({"proxyAddress", "fd00::7", "username", "bob"}, "pa\xffss");
  other_program_stores({"proxyAddress", "proxy-d.test"}, "no user");
  struct Case { const char* url; std::optional<ProxyCredentials> found; };
  const Case cases[] = {
      {"http://proxy-c.test:3128", ProxyCredentials("ann", "ann's secret")},
      {" http://proxy-c.test:8080/ ", ProxyCredentials("ann", "ann's secret")},
      {"http://[fd00::7]:3128", ProxyCredentials("bob", "pa\xEF\xBF\xBDss")},
      {"http://proxy-d.test:3128", std::nullopt},
      {"http://proxy-e.test:3128", std::nullopt},
      {"http://:3128", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup_proxy_credentials(c.url), c.found) << c.url;
}

void run_ok(std::vector<std::string> argv) {
  auto done = run_child({.argv = std::move(argv), .environment = std::nullopt, .deadline = std::chrono::seconds(10)});
  ASSERT_TRUE(done.exited_with(0)) << done.err;
}

TEST(ProxySecretService, ALockedKeyringsUnansweredUnlockPromptEndsAtTheDeadline) {
  other_program_stores({"proxyAddress", "proxy-l.test", "username", "lee"}, "locked secret");
  // The desktop's prompter, started by the bus, shows the unlock prompt on
  // this display, where nobody answers it.
  foundation_testing::display::XvfbServer display;
  run_ok({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
          "--method", "org.freedesktop.DBus.UpdateActivationEnvironment", "{'DISPLAY': '" + display.display() + "'}"});
  run_ok({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets",
          "--method", "org.freedesktop.Secret.Service.Lock", "['/org/freedesktop/secrets/collection/login']"});

  // Unbounded, the lookup waits on the prompt.
  auto unbounded = std::make_shared<std::atomic<bool>>(false);
  std::thread([unbounded] {
    (void)lookup_proxy_credentials("http://proxy-l.test:3128");
    unbounded->store(true);
  }).detach();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(lookup_proxy_credentials("http://proxy-l.test:3128", started + std::chrono::milliseconds(800)), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(700));
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_FALSE(unbounded->load());
}

// Re-run by the test below with a session bus that is not there.
TEST(NoSecretServiceChild, FindsNothing) {
  if (std::getenv("QUARN_PROXY_NO_BUS") == nullptr) GTEST_SKIP() << "runs only as the child of NoSecretService";
  EXPECT_EQ(lookup_proxy_credentials("http://proxy-a.test:3128"), std::nullopt);
}

TEST(ProxySecretService, WithoutASessionBusThereIsNoCredential) {
  other_program_stores({"protocol", "http", "server", "proxy-a.test", "port", "3128"}, "port-item");
  std::vector<std::string> environment = {"QUARN_KEYRING_SESSION=1", "QUARN_PROXY_NO_BUS=1",
                                          "PATH=" + std::string(std::getenv("PATH")),
                                          "HOME=" + std::string(std::getenv("HOME")),
                                          "XDG_RUNTIME_DIR=/nonexistent/quarn-test-runtime",
                                          "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quarn-test-bus"};
  if (const char* tsan = std::getenv("TSAN_OPTIONS")) environment.push_back("TSAN_OPTIONS=" + std::string(tsan));
  auto child = run_child({.argv = {foundation_testing::self_executable(), "--gtest_filter=NoSecretServiceChild.FindsNothing"},
                          .environment = environment,
                          .deadline = std::chrono::seconds(20)});
  EXPECT_TRUE(child.exited_with(0)) << child.out << child.err;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

}  // namespace
}  // namespace proxy_core::secret_service

// Under the leak checker: GIO keeps a few bytes of its asynchronous set-up
// of Secret Service items for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libgio-2.0.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

int main(int argc, char** argv) {
  quarn_testing::enter_test_keyring_session(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
