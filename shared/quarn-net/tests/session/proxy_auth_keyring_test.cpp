// Remembered proxy credentials against a real Secret Service: the program
// runs itself inside a private session bus with a gnome-keyring of its own,
// and a second process of it plays the next run of the program.

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "foundation/log.hpp"
#include "foundation_testing/child_process.hpp"
#include "quarn_keyring/kernel.hpp"
#include "quarn_keyring/keyring.hpp"
#include "quarn_net/proxy_auth.hpp"
#include "quarn_testing/test_keyring.hpp"

namespace quarn_net::proxy_auth {
namespace {

using namespace std::chrono_literals;

std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}
void capture_logs() {
  (void)foundation::log::install_sink([](const foundation::log::Record& record) { log_lines().emplace_back(record.message); });
}

// Runs one Child case in a fresh process of this program, inside the same session.
void next_run(const char* filter) {
  auto child = foundation_testing::run_child({.argv = {foundation_testing::self_executable(),
                                                       std::string("--gtest_filter=") + filter},
                                              .environment = std::nullopt,
                                              .deadline = std::chrono::seconds(30)});
  EXPECT_TRUE(child.exited_with(0)) << child.out << child.err;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

TEST(RememberedProxyCredentialsChild, TheNextRunUsesThemWithoutAsking) {
  if (std::getenv("QUARN_PROXY_NEXT_RUN") == nullptr) GTEST_SKIP() << "runs only as the next run of a case below";
  capture_logs();
  detail::prompt_wait() = 100ms;
  EXPECT_EQ(credentials_for_proxy("proxy.corp", 3128), (ProxyCredential{"ann", "pa ss\nword"}));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"proxy auth: using remembered credentials (proxy.corp:3128)"});
  EXPECT_EQ(credentials_for_child("proxy.corp", 3128), (ProxyCredential{"ann", "pa ss\nword"}));
}

TEST(RememberedProxyCredentialsChild, TheNextRunHasNone) {
  if (std::getenv("QUARN_PROXY_NEXT_RUN") == nullptr) GTEST_SKIP() << "runs only as the next run of a case below";
  capture_logs();
  detail::prompt_wait() = 100ms;
  EXPECT_EQ(credentials_for_proxy("proxy.corp", 3128), std::nullopt);
  EXPECT_EQ(log_lines().front(), "proxy auth: prompting for credentials (proxy.corp:3128)");
}

TEST(RememberedProxyCredentials, ARememberedAnswerServesTheNextRunUntilTheProxyRefusesIt) {
  capture_logs();
  ::setenv("QUARN_PROXY_NEXT_RUN", "1", 1);
  submit_answer("proxy.corp", 3128, {.username = "ann", .password = "pa ss\nword", .id = 1, .remember = true});
  EXPECT_EQ(log_lines().back(), "proxy auth: credentials remembered (proxy.corp:3128)");
  const auto stored = quarn_keyring::read_secret("vorna", "proxy-auth:proxy.corp:3128");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, "ann\npa ss\nword");
  next_run("RememberedProxyCredentialsChild.TheNextRunUsesThemWithoutAsking");

  forget_rejected("proxy.corp", 3128, {"ann", "pa ss\nword"});
  EXPECT_EQ(log_lines().back(), "proxy auth: rejected credentials forgotten (proxy.corp:3128)");
  next_run("RememberedProxyCredentialsChild.TheNextRunHasNone");
}

TEST(RememberedProxyCredentials, AMalformedStoredValueIsIgnored) {
  capture_logs();
  for (const char* value : {"\nleading", "trailing\n", "no line feed"}) {
    ASSERT_TRUE(quarn_keyring::write_secret("vorna", "proxy-auth:m.corp:1", value));
    log_lines().clear();
    EXPECT_EQ(read_remembered("m.corp:1"), std::nullopt) << value;
    EXPECT_EQ(log_lines(), std::vector<std::string>{"proxy auth: stored credential is malformed; will prompt (m.corp:1)"});
  }
}

TEST(RememberedProxyCredentials, ANewerRememberedAnswerReplacesTheStoredPair) {
  capture_logs();
  submit_answer("w.corp", 2, {.username = "old", .password = "pw", .id = 1, .remember = true});
  submit_answer("w.corp", 2, {.username = "new", .password = "pw", .id = 2, .remember = true});
  const auto stored = quarn_keyring::read_secret("vorna", "proxy-auth:w.corp:2");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, "new\npw");
}

}  // namespace
}  // namespace quarn_net::proxy_auth

extern "C" const char* __lsan_default_suppressions() { return "leak:libgio-2.0.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == quarn_keyring::kernel::ring_probe_argument) {
    return quarn_keyring::kernel::run_ring_probe_child(std::vector<std::string>(argv + 1, argv + argc));
  }
  quarn_testing::enter_test_keyring_session(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
