#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "foundation/utf8.hpp"
#include "quarn_net/net.hpp"
#include "quarn_oauth_channel/flow.hpp"
#include "quarn_testing/http_server.hpp"

namespace qo = quarn_oauth_channel;
namespace flow = quarn_oauth_channel::flow;
using qo::ChannelErrorKind;
using qo::FormStyle;
using quarn_testing::HttpRequest;
using quarn_testing::HttpResponse;
using quarn_testing::HttpTestServer;
using namespace std::chrono_literals;

namespace {

// A host over the program's HTTP layer, waiting in slices of 100 ms that
// each look at the cancel flag first.
class HttpHost final : public flow::ChannelHost {
 public:
  std::expected<flow::HostResponse, flow::HostFailure> request(const flow::HostRequest& request) override {
    // The moment the flow last read the clock before asking: what its deadline
    // decision saw, however long a busy machine then takes to get here.
    request_times.push_back(last_clock_reading);
    quarn_net::Request net;
    net.method = request.method == flow::HttpMethod::Post ? "POST" : "GET";
    net.url = request.url;
    net.headers = request.headers;
    if (request.body) net.body = std::vector<std::uint8_t>(request.body->begin(), request.body->end());
    net.follow_redirects = false;
    net.timeout = 20s;
    auto response = quarn_net::send(std::move(net));
    if (!response) return std::unexpected(flow::HostFailure{flow::HostFailure::Kind::Transport, response.error().message});
    std::string body(response->body.begin(), response->body.end());
    if (!foundation::is_valid_utf8(body))
      return std::unexpected(flow::HostFailure{flow::HostFailure::Kind::Transport, "the sign-in response was invalid"});
    return flow::HostResponse{response->status, std::move(body)};
  }

  bool sleep(std::uint64_t milliseconds) override {
    ++sleeps;
    auto left = std::chrono::milliseconds(milliseconds);
    while (left > 0ms) {
      if (cancelled) return false;
      auto slice = std::min<std::chrono::milliseconds>(left, 100ms);
      std::this_thread::sleep_for(slice);
      left -= slice;
    }
    return !cancelled;
  }

  double now_ms() override {
    last_clock_reading = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    clock_readings.push_back(last_clock_reading);
    return last_clock_reading;
  }

  bool is_cancelled() override { return cancelled; }

  std::atomic<bool> cancelled{false};
  int sleeps = 0;
  std::vector<double> request_times;
  std::vector<double> clock_readings;

 private:
  double last_clock_reading = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

std::vector<std::uint8_t> bytes_from(std::uint8_t first) {
  std::vector<std::uint8_t> bytes(64);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

const std::string kTokens = R"({"access_token":"at","refresh_token":"rt","expires_in":3600})";

// Stand-in app-linking and identity services on one loopback server: the
// channel answers the bodies given, one per poll, repeating the last.
class ChannelFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    server.route("GET", "/app-linking/v1/channels/ch-1", [this](const HttpRequest&) {
      std::lock_guard lock(mutex);
      std::string body = polls.empty() ? "" : polls.front();
      if (polls.size() > 1) polls.erase(polls.begin());
      return HttpResponse{.status = 200, .body = body};
    });
    server.route("POST", "/v1/oauth2/token", [this](const HttpRequest&) {
      std::lock_guard lock(mutex);
      return token_answer;
    });
  }

  flow::ChannelAttempt attempt() {
    return flow::start_attempt(server.url("/").substr(0, server.url("/").size() - 1),
                               server.url("/").substr(0, server.url("/").size() - 1), "ch-1", bytes_from(0),
                               bytes_from(64), FormStyle::Form);
  }

  void answer_polls(std::vector<std::string> bodies) {
    std::lock_guard lock(mutex);
    polls = std::move(bodies);
  }

  static std::string channel_answer(std::string response) {
    return R"({"channel":{"Response":)" + quote(response) + "}}";
  }
  static std::string quote(const std::string& text) { return "\"" + text + "\""; }

  std::vector<HttpRequest> token_requests() const {
    std::vector<HttpRequest> found;
    for (auto& r : server.requests())
      if (r.path == "/v1/oauth2/token") found.push_back(r);
    return found;
  }

  HttpTestServer server;
  std::mutex mutex;
  std::vector<std::string> polls;
  HttpResponse token_answer{.status = 200, .body = kTokens};
  HttpHost host;
};

}  // namespace

TEST(ChannelAttempt, BrowserUrlAndTokenBodyByteForByte) {
  auto attempt = flow::start_attempt("http://link.example", "https://id.example/base", "ch 1/x", bytes_from(0),
                                     bytes_from(64), FormStyle::Form);
  EXPECT_EQ(attempt.verifier, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v");
  EXPECT_EQ(attempt.state, "QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl9gYWJjZGVmZ2hpamtsbW5v");
  EXPECT_EQ(attempt.encoded_callback,
            "aHR0cHM6Ly9xdWFybi1jaGFubmVsLmludmFsaWQvY2FsbGJhY2svbG9naW4vY2hhbm5lbC9jaCAxL3g=");
  EXPECT_EQ(attempt.browser_url,
            "http://link.example/app-linking/v1/login/redirect/"
            "aHR0cHM6Ly9xdWFybi1jaGFubmVsLmludmFsaWQvY2FsbGJhY2svbG9naW4vY2hhbm5lbC9jaCAxL3g=/"
            "https%3A%2F%2Fid.example%2Fbase%2Fv1%2Foauth2%2Fauthorize"
            "?client_id=vorna_quarn&state=QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl9gYWJjZGVmZ2hpamtsbW5v"
            "&code_challenge=kLfxiTSrox_ke7yPyjvQYBZ97Vxt2KfwU9deyoPONcI&code_challenge_method=S256&response_type=code");
  EXPECT_EQ(flow::token_request_body(attempt, "c d/é"),
            "client_id=vorna_quarn&grant_type=authorization_code&code=c+d%2F%C3%A9"
            "&code_verifier=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v"
            "&redirect_uri=http%3A%2F%2Flink.example%2Fapp-linking%2Fv1%2Flogin%2Fcompleted%2F"
            "aHR0cHM6Ly9xdWFybi1jaGFubmVsLmludmFsaWQvY2FsbGJhY2svbG9naW4vY2hhbm5lbC9jaCAxL3g%3D%2F");
}

TEST(ChannelAttempt, CodeChecks) {
  auto attempt = flow::start_attempt("l", "i", "c", bytes_from(0), bytes_from(64), FormStyle::Form);
  const std::string s = attempt.state;
  std::string other = s;
  other[10] = other[10] == 'A' ? 'B' : 'A';
  const std::string long_code(2049, 'k');
  struct Case {
    std::string response;
    std::optional<std::string> code;
    ChannelErrorKind error = ChannelErrorKind::InvalidChannelResponse;
  };
  const Case cases[] = {
      {"?code=c&state=" + s, "c"},
      {"  https://link/done?x=1&code=c%2B1&state=" + s + "\n", "c+1"},
      {"code=a&code=b&state=" + s, "a"},
      {"state=" + s + "&junk&=v&code=" + std::string(2048, 'k'), std::string(2048, 'k')},
      {"code=&code=b&state=" + s, std::nullopt},
      {"code=c", std::nullopt},
      {"Unauthorized", std::nullopt},
      {"code=c&state=" + other, std::nullopt, ChannelErrorKind::StateMismatch},
      {"code=" + long_code + "&state=" + other, std::nullopt, ChannelErrorKind::StateMismatch},
      {"code=" + long_code + "&state=" + s, std::nullopt, ChannelErrorKind::CodeTooLong},
  };
  for (const auto& c : cases) {
    auto code = flow::accept_code(attempt, c.response);
    if (c.code) {
      ASSERT_TRUE(code.has_value()) << c.response;
      EXPECT_EQ(*code, *c.code);
    } else {
      ASSERT_FALSE(code.has_value()) << c.response;
      EXPECT_EQ(code.error().kind, c.error) << c.response;
    }
  }
}

TEST_F(ChannelFlow, AnAnswerOnTheFirstPollIsExchangedAtOnce) {
  auto a = attempt();
  answer_polls({channel_answer("?code=the+code&state=" + a.state)});
  auto tokens = flow::run(host, a);
  ASSERT_TRUE(tokens.has_value()) << tokens.error().text();
  EXPECT_EQ(tokens->access_token, "at");
  EXPECT_EQ(tokens->expires_in, "3600");
  EXPECT_EQ(host.sleeps, 0);
  EXPECT_EQ(server.request_count("/app-linking/v1/channels/ch-1"), 1u);
  auto exchanges = token_requests();
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].body, flow::token_request_body(a, "the code"));
  EXPECT_EQ(exchanges[0].header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(ChannelFlow, EmptyAndUnansweredChannelsArePolledAgain) {
  auto a = attempt();
  answer_polls({"", "  \n", R"({"channel":{"Response":" "}})", R"({"response":"code=c&state=)" + a.state + "\"}"});
  auto tokens = flow::run(host, a, {.interval_ms = 5});
  ASSERT_TRUE(tokens.has_value()) << tokens.error().text();
  EXPECT_EQ(host.sleeps, 3);
  EXPECT_EQ(server.request_count("/app-linking/v1/channels/ch-1"), 4u);
}

TEST_F(ChannelFlow, RunEndsWithTheChannelsOrTheExchangesError) {
  struct Case {
    const char* name;
    std::vector<std::string> polls;  // "{state}" stands for the attempt's state
    HttpResponse token;
    ChannelErrorKind error;
  };
  const Case cases[] = {
      {"state changed", {"?code=c&state={other}"}, {.body = kTokens}, ChannelErrorKind::StateMismatch},
      {"unauthorized", {"", "unauthorized"}, {.body = kTokens}, ChannelErrorKind::Unauthorized},
      {"capital Unauthorized", {"Unauthorized"}, {.body = kTokens}, ChannelErrorKind::InvalidChannelResponse},
      {"token endpoint 400", {"code=c&state={state}"}, {.status = 400, .body = kTokens},
       ChannelErrorKind::TokenExchangeFailed},
      {"token body not JSON", {"code=c&state={state}"}, {.body = "<html>"}, ChannelErrorKind::TokenExchangeFailed},
      {"token body without refresh token", {"code=c&state={state}"}, {.body = R"({"access_token":"a"})"},
       ChannelErrorKind::InvalidTokenResponse},
  };
  for (const auto& c : cases) {
    HttpHost fresh;
    auto a = attempt();
    std::string other = a.state;
    other.back() = other.back() == 'v' ? 'w' : 'v';
    std::vector<std::string> bodies;
    for (std::string p : c.polls) {
      if (auto at = p.find("{state}"); at != std::string::npos) p.replace(at, 7, a.state);
      if (auto at = p.find("{other}"); at != std::string::npos) p.replace(at, 7, other);
      bodies.push_back(p.empty() ? "" : channel_answer(p));
    }
    answer_polls(bodies);
    {
      std::lock_guard lock(mutex);
      token_answer = c.token;
    }
    auto tokens = flow::run(fresh, a, {.interval_ms = 5});
    ASSERT_FALSE(tokens.has_value()) << c.name;
    EXPECT_EQ(tokens.error().kind, c.error) << c.name;
  }
}

TEST_F(ChannelFlow, APollAnswerThatIsNotJsonEndsAtOnce) {
  answer_polls({"<html>ok</html>", channel_answer("code=c&state=" + attempt().state)});
  auto tokens = flow::run(host, attempt(), {.interval_ms = 5});
  ASSERT_FALSE(tokens.has_value());
  EXPECT_EQ(tokens.error().kind, ChannelErrorKind::InvalidChannelResponse);
  EXPECT_EQ(server.request_count("/app-linking/v1/channels/ch-1"), 1u);
  EXPECT_TRUE(token_requests().empty());
}

TEST_F(ChannelFlow, NoPollIsSentAfterTheDeadline) {
  answer_polls({""});
  const std::size_t readings_before = host.clock_readings.size();
  auto tokens = flow::run(host, attempt(), {.interval_ms = 20, .limit_ms = 300});
  ASSERT_FALSE(tokens.has_value());
  EXPECT_EQ(tokens.error().kind, ChannelErrorKind::TimedOut);
  // The flow's first clock reading is where its 300 ms begin.
  ASSERT_GT(host.clock_readings.size(), readings_before);
  const double deadline = host.clock_readings[readings_before] + 300;
  ASSERT_FALSE(host.request_times.empty());
  EXPECT_LT(host.request_times.back(), deadline);
  EXPECT_GE(host.now_ms(), deadline);
}

TEST_F(ChannelFlow, CancellationDuringAPauseReturnsPromptly) {
  answer_polls({""});
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    while (!done && server.request_count("/app-linking/v1/channels/ch-1") == 0) std::this_thread::sleep_for(1ms);
    host.cancelled = true;
  });
  const auto started = std::chrono::steady_clock::now();
  // A pause of a minute: only the cancellation can end the run early.
  auto tokens = flow::run(host, attempt(), {.interval_ms = 60000});
  done = true;
  canceller.join();
  ASSERT_FALSE(tokens.has_value());
  EXPECT_EQ(tokens.error().kind, ChannelErrorKind::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

  HttpHost cancelled_host;
  cancelled_host.cancelled = true;
  auto before_start = flow::run(cancelled_host, attempt());
  ASSERT_FALSE(before_start.has_value());
  EXPECT_EQ(before_start.error().kind, ChannelErrorKind::Cancelled);
  EXPECT_TRUE(cancelled_host.request_times.empty());
}

TEST_F(ChannelFlow, TransportFailureCarriesTheHostsMessage) {
  auto a = attempt();
  server.stop();
  auto tokens = flow::run(host, a);
  ASSERT_FALSE(tokens.has_value());
  EXPECT_EQ(tokens.error().kind, ChannelErrorKind::Transport);
  EXPECT_FALSE(tokens.error().message.empty());
  EXPECT_EQ(tokens.error().text(), tokens.error().message);
}
