// The proxy credentials prompt as threads see it: one prompt per proxy shared
// by every waiter, bounded waits, late answers and their window, adoption by
// a newer prompt, suppression; and against tinyproxy asking for Basic.

#include "quarn_net/proxy_auth.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "foundation/log.hpp"
#include "quarn_testing/http_server.hpp"
#include "support.hpp"

namespace quarn_net::proxy_auth {
namespace {

using namespace std::chrono_literals;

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

// Waits (briefly) for the window's queue to hold a request and takes it.
std::vector<PromptRequest> wait_for_prompts(std::size_t at_least = 1) {
  std::vector<PromptRequest> taken;
  for (int i = 0; i < 2000 && taken.size() < at_least; ++i) {
    auto more = take_pending_prompts();
    taken.insert(taken.end(), more.begin(), more.end());
    if (taken.size() < at_least) std::this_thread::sleep_for(2ms);
  }
  return taken;
}

class ProxyAuth : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real credential store is refused here; the keyring tests use a private one.
    ::setenv("VORNA_CLI_TEST_FORBID_REAL_KEYRING", "1", 1);
    (void)foundation::log::install_sink([](const foundation::log::Record& record) {
      std::lock_guard lock(lines_mutex());
      log_lines().emplace_back(record.message);
    });
    detail::prompt_wait() = 20s;
  }
};

TEST_F(ProxyAuth, TwoWaitingThreadsShareOnePromptAndOneAnswer) {
  std::optional<ProxyCredential> got[2];
  std::thread waiters[2];
  for (int i = 0; i < 2; ++i) waiters[i] = std::thread([&, i] { got[i] = credentials_for_proxy("proxy.corp", 3128); });
  auto requests = wait_for_prompts();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], (PromptRequest{"proxy.corp", 3128, 1}));
  // Give the second thread time to join the prompt in flight; no second request appears.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(take_pending_prompts().empty());
  const auto before = credentials_epoch();
  std::thread([&] { submit_answer("proxy.corp", 3128, {.username = "ann", .password = "pw", .id = requests[0].id}); }).join();
  for (auto& waiter : waiters) waiter.join();
  for (const auto& pair : got) EXPECT_EQ(pair, (ProxyCredential{"ann", "pw"}));
  EXPECT_EQ(credentials_epoch(), before + 1);
  const auto lines = take_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "proxy auth: prompting for credentials (proxy.corp:3128)"), 1);
  for (const auto& line : lines) EXPECT_EQ(line.find("pw"), std::string::npos) << line;
  // The answer serves later requests, and a different host spelling is another proxy.
  EXPECT_EQ(credentials_for_proxy("proxy.corp", 3128), (ProxyCredential{"ann", "pw"}));
  EXPECT_EQ(take_lines().back(), "proxy auth: using credentials cached from an earlier answer (proxy.corp:3128)");
  detail::prompt_wait() = 50ms;
  EXPECT_EQ(credentials_for_proxy("PROXY.corp", 3128), std::nullopt);
}

TEST_F(ProxyAuth, ATimedOutPromptTakesALateAnswerOnlyInsideItsWindow) {
  detail::prompt_wait() = 150ms;
  detail::late_answer_window() = 600ms;
  const auto settled = settled_epoch();
  EXPECT_EQ(credentials_for_proxy("a.corp", 1), std::nullopt);
  EXPECT_EQ(settled_epoch(), settled + 1);
  const auto first = take_pending_prompts();  // the request stays with the window
  ASSERT_EQ(first.size(), 1u);
  take_lines();
  submit_answer("a.corp", 1, {.username = "ann", .password = "pw", .id = first[0].id});
  EXPECT_EQ(take_lines().front(), "proxy auth: late answer accepted inside its window (a.corp:1)");
  EXPECT_EQ(credentials_for_proxy("a.corp", 1), (ProxyCredential{"ann", "pw"}));

  EXPECT_EQ(credentials_for_proxy("b.corp", 2), std::nullopt);
  const auto second = take_pending_prompts();
  ASSERT_EQ(second.size(), 1u);
  std::this_thread::sleep_for(700ms);
  const auto before = settled_epoch();
  take_lines();
  submit_answer("b.corp", 2, {.username = "bob", .password = "pw", .id = second[0].id});
  EXPECT_EQ(take_lines(), std::vector<std::string>{
                              "proxy auth: late answer refused; the submission window has closed (b.corp:2)"});
  EXPECT_EQ(settled_epoch(), before);
  EXPECT_EQ(credentials_for_child("b.corp", 2), std::nullopt);
}

TEST_F(ProxyAuth, ALateAnswerIsAdoptedByANewerPromptForTheSameProxy) {
  detail::prompt_wait() = 100ms;
  EXPECT_EQ(credentials_for_proxy("c.corp", 3), std::nullopt);
  const auto shown = take_pending_prompts();  // prompt 1, still on screen
  ASSERT_EQ(shown.size(), 1u);
  detail::prompt_wait() = 20s;
  std::optional<ProxyCredential> got;
  std::thread waiter([&] { got = credentials_for_proxy("c.corp", 3); });
  std::vector<PromptRequest> queued;
  for (int i = 0; i < 1000 && queued.empty(); ++i) {
    queued = take_pending_prompts();
    if (queued.empty()) std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_NE(queued[0].id, shown[0].id);
  requeue_prompts(queued);  // the window could not show prompt 2 yet
  take_lines();
  submit_answer("c.corp", 3, {.username = "cy", .password = "pw", .id = shown[0].id});
  waiter.join();
  EXPECT_EQ(got, (ProxyCredential{"cy", "pw"}));
  EXPECT_TRUE(take_pending_prompts().empty());  // prompt 2 left the queue
  const auto lines = take_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "proxy auth: a prompt already in flight for this proxy adopted the answer (c.corp:3)"),
            lines.end());
}

TEST_F(ProxyAuth, IncompleteAnswersAndDismissalsSettleWithoutCredentials) {
  std::optional<ProxyCredential> got = ProxyCredential{"x", "y"};
  std::thread waiter([&] { got = credentials_for_proxy("d.corp", 4); });
  auto requests = wait_for_prompts();
  ASSERT_EQ(requests.size(), 1u);
  take_lines();
  submit_answer("d.corp", 4, {.username = "dee", .password = "", .id = requests[0].id});
  waiter.join();
  EXPECT_EQ(got, std::nullopt);
  EXPECT_EQ(take_lines(), std::vector<std::string>{"proxy auth: prompt cancelled or incomplete (d.corp:4)"});

  waiter = std::thread([&] { got = credentials_for_proxy("d.corp", 4); });
  requests = wait_for_prompts();
  ASSERT_EQ(requests.size(), 1u);
  take_lines();
  dismiss_prompt("d.corp", 4, requests[0].id, true);
  waiter.join();
  EXPECT_EQ(got, std::nullopt);
  EXPECT_EQ(take_lines(), (std::vector<std::string>{"proxy auth: suppressed for the rest of this session (d.corp:4)",
                                                    "proxy auth: prompt dismissed (d.corp:4)"}));
  // Suppressed: no prompt any more, and an answered request handed back is dropped.
  EXPECT_EQ(credentials_for_proxy("d.corp", 4), std::nullopt);
  EXPECT_EQ(take_lines().back(), "proxy auth: prompt suppressed for this session (d.corp:4)");
  requeue_prompts(requests);
  EXPECT_TRUE(take_pending_prompts().empty());
}

TEST_F(ProxyAuth, TinyproxyAsksOnceForTwoTunnelsAndAWrongPairIsAskedAgain) {
  testing_support::TinyProxy proxy({{"alice", "s3cret"}});
  quarn_testing::HttpTestServer target({"127.0.0.2", std::nullopt});
  const std::string authority = "127.0.0.2:" + std::to_string(target.port());
  const ProxyEndpoint endpoint{"127.0.0.1", proxy.port(), std::nullopt, std::nullopt};
  const auto tunnel = [&] {
    const auto outcome = proxy_tunnel::connect_via_proxy(endpoint, authority, DiscoveredProxyNegotiator(), NoCredentials());
    return std::holds_alternative<Connected>(outcome);
  };

  bool connected[2] = {false, false};
  std::thread tunnels[2];
  for (int i = 0; i < 2; ++i) tunnels[i] = std::thread([&, i] { connected[i] = tunnel(); });
  auto requests = wait_for_prompts();
  ASSERT_EQ(requests.size(), 1u) << ::testing::PrintToString(take_lines());
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(take_pending_prompts().empty());
  std::thread([&] {
    submit_answer("127.0.0.1", proxy.port(), {.username = "alice", .password = "s3cret", .id = requests[0].id});
  }).join();
  for (auto& t : tunnels) t.join();
  EXPECT_TRUE(connected[0]);
  EXPECT_TRUE(connected[1]);

  // The proxy changes its mind about a pair: it is forgotten and the user is asked again.
  forget_rejected("127.0.0.1", proxy.port(), {"alice", "s3cret"});
  submit_answer("127.0.0.1", proxy.port(), {.username = "alice", .password = "wrong", .id = 99});
  EXPECT_FALSE(tunnel());  // refused: the pair is forgotten
  EXPECT_EQ(credentials_for_child("127.0.0.1", proxy.port()), std::nullopt);
  bool fourth = false;
  std::thread again([&] { fourth = tunnel(); });
  requests = wait_for_prompts();
  ASSERT_EQ(requests.size(), 1u);  // asked again
  submit_answer("127.0.0.1", proxy.port(), {.username = "alice", .password = "s3cret", .id = requests[0].id});
  again.join();
  EXPECT_TRUE(fourth);
}

}  // namespace
}  // namespace quarn_net::proxy_auth
