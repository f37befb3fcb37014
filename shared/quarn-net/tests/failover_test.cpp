// Failover among the candidates a configuration lists, against real loopback
// ports that refuse, accept or swallow connections.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/log.hpp"
#include "foundation/unique_fd.hpp"
#include "proxy_clock.hpp"
#include "quarn_net/proxy.hpp"
#include "quarn_testing/fake_gsettings.hpp"
#include "support.hpp"

namespace quarn_net::proxy_failover {
namespace {

using namespace std::chrono_literals;

std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}

// A loopback listener; `swallow` fills its queue so that further
// connection attempts get no answer at all.
class Listener {
 public:
  explicit Listener(bool swallow) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(fd_, swallow ? 0 : 16);
    if (swallow) {
      for (int i = 0; i < 2; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers_.push_back(filler);
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  ~Listener() {
    for (const int filler : fillers_) ::close(filler);
    ::close(fd_);
  }
  std::string key() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return "http://" + key(); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

std::string refusing_url() { return "http://127.0.0.1:" + std::to_string(testing_support::free_port()); }

ProxySpec config(std::string primary, std::vector<ProxyAlternate> alternates) {
  ProxySpec spec{std::move(primary), {}, "ann", "pw", ProxySource::Pac};
  spec.alternates = std::move(alternates);
  return spec;
}
ProxyAlternate proxy(std::string url) { return {false, std::move(url), std::nullopt, std::nullopt}; }
ProxyAlternate direct() { return {true, {}, std::nullopt, std::nullopt}; }

class Failover : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)foundation::log::install_sink([](const foundation::log::Record& record) { log_lines().emplace_back(record.message); });
  }
  Clock::time_point now = Clock::now();
};

TEST(ProxyKey, HostAndPortWithTheSchemesDefault) {
  EXPECT_EQ(proxy_key("http://user:pw@Proxy.CORP:3128/x"), "proxy.corp:3128");
  EXPECT_EQ(proxy_key("https://secure.corp"), "secure.corp:443");
  EXPECT_EQ(proxy_key("socks5h://s.corp"), "s.corp:1080");
  EXPECT_EQ(proxy_key("http://[::1]"), "[::1]:80");
  EXPECT_EQ(proxy_key("HTTP://[FD00::1]:8080"), "[fd00::1]:8080");
  EXPECT_TRUE(is_http_proxy_url("HTTPS://p"));
  EXPECT_FALSE(is_http_proxy_url("socks5://p"));
  EXPECT_TRUE(is_supported_proxy_url("SOCKS5H://p"));
  EXPECT_FALSE(is_supported_proxy_url("ftp://p"));
}

TEST(HealthMemoryRules, BackOffGrowsAndALateSuccessCannotClearANewerFailure) {
  HealthMemory memory;
  const auto t = Clock::time_point(1000s);
  EXPECT_EQ(health_state(memory, "p:1", t, true), HealthState::Undecided);
  record_health(memory, "p:1", false, t, t);
  EXPECT_EQ(health_state(memory, "p:1", t + 29s, true), HealthState::Bad);
  EXPECT_EQ(health_state(memory, "p:1", t + 30s, true), HealthState::Undecided);
  EXPECT_EQ(health_state(memory, "p:1", t + 30s, false), HealthState::Bad);  // without retries it stays bad
  // A failure inside the back-off keeps the count and moves the end.
  record_health(memory, "p:1", false, t + 10s, t + 10s);
  EXPECT_EQ(memory.entries["p:1"].failures, 1);
  EXPECT_EQ(health_state(memory, "p:1", t + 39s, true), HealthState::Bad);
  EXPECT_EQ(health_state(memory, "p:1", t + 40s, true), HealthState::Undecided);
  // After it, the count grows and the back-off becomes 300 seconds.
  record_health(memory, "p:1", false, t + 41s, t + 41s);
  EXPECT_EQ(memory.entries["p:1"].failures, 2);
  EXPECT_EQ(health_state(memory, "p:1", t + 340s, true), HealthState::Bad);
  EXPECT_EQ(health_state(memory, "p:1", t + 341s, true), HealthState::Undecided);
  // A success whose attempt began before that failure leaves it in place.
  record_health(memory, "p:1", true, t + 40s, t + 42s);
  EXPECT_FALSE(memory.entries["p:1"].ok);
  record_health(memory, "p:1", true, t + 42s, t + 43s);
  EXPECT_EQ(health_state(memory, "p:1", t + 72s, true), HealthState::Good);
  EXPECT_EQ(health_state(memory, "p:1", t + 73s, true), HealthState::Undecided);
  // The 65th key empties the memory.
  for (int i = 0; i < 63; ++i) record_health(memory, "k" + std::to_string(i), true, t, t);
  EXPECT_EQ(memory.entries.size(), 64u);
  record_health(memory, "new:1", false, t, t);
  EXPECT_EQ(memory.entries.size(), 1u);
}

TEST_F(Failover, AConfigurationWithoutAlternatesIsUsedUnchangedAndNeverProbed) {
  const ProxySpec plain{refusing_url(), {}, "ann", "pw", ProxySource::System};
  mark_proxy_failed(proxy_key(plain.url));
  bool probed = false;
  const Probe probe = [&](std::string_view) {
    probed = true;
    return ProbeVerdict::Bad;
  };
  EXPECT_EQ(choose_proxy(plain, probe, now, is_http_proxy_url), plain);
  ProxySpec socks = plain;
  socks.url = "socks5://s.corp:1080";
  EXPECT_EQ(choose_proxy(socks, probe, now, is_http_proxy_url), socks);
  EXPECT_FALSE(probed);
}

TEST_F(Failover, CandidatesInBackOffAreSkippedAndProbesDecideTheRest) {
  const Listener accepting(false);
  const std::string refused = refusing_url();
  mark_proxy_failed(proxy_key(refused));
  const ProxySpec listed = config(refused, {proxy(accepting.url()), direct()});

  // Without probing the undecided candidate is taken as it is, with no credentials of its own.
  const auto quick = choose_proxy(listed, {}, Clock::now(), is_http_proxy_url);
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->url, accepting.url());
  EXPECT_EQ(quick->user, std::nullopt);
  EXPECT_TRUE(quick->alternates.empty());
  EXPECT_EQ(quick->source, ProxySource::Pac);

  // A probe finds it answering and remembers so.
  const auto probed = choose_proxy(listed, probe_default, Clock::now(), is_http_proxy_url);
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->url, accepting.url());
  EXPECT_EQ(health_snapshot().entries.at(accepting.key()).ok, true);

  // Only DIRECT left: connect directly, and say so.
  log_lines().clear();
  EXPECT_EQ(choose_proxy(config(refused, {direct()}), {}, Clock::now(), is_http_proxy_url), std::nullopt);
  EXPECT_EQ(log_lines(), std::vector<std::string>{
                             "proxy: no proxy the PAC listed before DIRECT is usable; connecting directly"});

  // Every proxy in back-off and no DIRECT: the highest-ranked one.
  const std::string also_refused = refusing_url();
  mark_proxy_failed(proxy_key(also_refused));
  const auto fallback = choose_proxy(config(refused, {proxy(also_refused)}), {}, Clock::now(), is_http_proxy_url);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->url, refused);
  EXPECT_EQ(fallback->user, "ann");

  // A socks candidate is passed over by the HTTP paths and taken by the children's filter.
  const ProxySpec socks_first = config("socks5://127.0.0.1:9", {proxy(accepting.url())});
  EXPECT_EQ(choose_proxy(socks_first, {}, Clock::now(), is_http_proxy_url)->url, accepting.url());
  EXPECT_EQ(choose_proxy(socks_first, {}, Clock::now(), is_supported_proxy_url)->url, "socks5://127.0.0.1:9");
}

TEST_F(Failover, AProbedCandidateThatRefusesIsSkippedWithALogLine) {
  const Listener accepting(false);
  const std::string refused = refusing_url();
  log_lines().clear();
  const auto chosen = choose_proxy(config(refused, {proxy(accepting.url())}), probe_default, Clock::now(), is_http_proxy_url);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->url, accepting.url());
  EXPECT_EQ(log_lines(), std::vector<std::string>{"proxy: " + refused +
                                                  " is unreachable; skipping it for now and trying the next entry the "
                                                  "PAC listed"});
  EXPECT_FALSE(health_snapshot().entries.at(proxy_key(refused)).ok);
}

TEST_F(Failover, ProbeVerdictsOfRealPorts) {
  const Listener accepting(false);
  const Listener swallowing(true);
  EXPECT_EQ(probe_proxy(accepting.key(), 3s), ProbeVerdict::Good);
  EXPECT_EQ(probe_proxy(proxy_key(refusing_url()), 3s), ProbeVerdict::Bad);
  EXPECT_EQ(probe_proxy(proxy_key(refusing_url()), 1s), ProbeVerdict::Bad);
  const auto started = Clock::now();
  EXPECT_EQ(probe_proxy(swallowing.key(), 500ms), ProbeVerdict::Undecided);  // out of time with a short budget
  EXPECT_LT(Clock::now() - started, 2s);
  EXPECT_EQ(probe_proxy("no-such-host.invalid:3128", 3s), ProbeVerdict::Bad);
}

TEST_F(Failover, AProbeWithNoTimeLeftDecidesNothing) {
  const Listener accepting(false);
  const Probe late = probe_with_deadline(Clock::now() - 1ms);
  EXPECT_EQ(late(accepting.key()), ProbeVerdict::Undecided);
  EXPECT_EQ(probe_with_deadline(Clock::now() + 2s)(accepting.key()), ProbeVerdict::Good);
  EXPECT_EQ(probe_with_deadline(std::nullopt)(accepting.key()), ProbeVerdict::Good);
}

TEST_F(Failover, SettlingReturnsAtOnceWhenCancelled) {
  // A desktop that takes its time: the settle pass reads it on its own thread
  // and the download's cancel ends the wait, not the read.
  quarn_testing::FakeGsettings gsettings;
  gsettings.set({{{"org.gnome.system.proxy", "mode"}, "<sleep 1>'none'"}});
  const CancelFlag cancel = new_cancel_flag();
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel->store(true);
  });
  const auto started = Clock::now();
  EXPECT_FALSE(settle_proxy("http://a.example/", cancel));
  EXPECT_LT(Clock::now() - started, 600ms);
  canceller.join();
  EXPECT_TRUE(settle_proxy("http://127.0.0.1/", new_cancel_flag()));
}

}  // namespace
}  // namespace quarn_net::proxy_failover
