#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "fake_token_store.hpp"
#include "foundation/base64.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "log_capture.hpp"
#include "quarn_auth/session.hpp"
#include "quarn_cloud_config/urls.hpp"
#include "quarn_net/gateway.hpp"
#include "quarn_net/seam.hpp"
#include "quarn_testing/http_server.hpp"
#include "session_state.hpp"

namespace session = quarn_auth::session;
using quarn_testing::HttpRequest;
using quarn_testing::HttpResponse;
using quarn_testing::HttpTestServer;

namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;
std::atomic<std::int64_t> fake_now{kNow};
std::int64_t fake_clock() { return fake_now.load(); }

std::int64_t real_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string jwt_with_payload(std::string_view payload) {
  return "eyJhbGciOiJub25lIn0." + foundation::base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size())) + ".sig";
}

class GatewayToken : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
    ::unsetenv("VELTRANE_ENV_SLOT");
    ::setenv("VORNA_AUTH_SOCKET", (temp / "no-broker.sock").c_str(), 1);
    quarn_auth_test::install_capture();
    std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    quarn_cloud_config::set_cloud_config({"production", base, base, std::nullopt, base + "/gw/"});
    quarn_auth_testing::fake_token_store().reset();
    session::state::forget_gateway_token();
    session::state::set_gateway_clock(&fake_clock);
    fake_now = kNow;
    server.route("POST", "/gw/api/auth/v1/corvane-token-exchange/vorna", [this](const HttpRequest& r) {
      std::lock_guard lock(answer_mutex);
      bodies.push_back(r.body);
      content_types.push_back(r.header("Content-Type").value_or(""));
      if (during_exchange) during_exchange();
      return answer;
    });
  }
  void TearDown() override { session::state::set_gateway_clock(nullptr); }

  void sign_in_as(const std::string& key) {
    quarn_auth::TokenSet tokens{"access-" + key, "grant-" + key, real_now_ms() + 3600000, real_now_ms() + 7200000};
    ASSERT_TRUE(session::complete_sign_in(session::sign_out_epoch(), tokens, {key, "Ann", "a@x", "o", "2020"}).has_value());
  }
  void answer_token(const std::string& token, std::uint16_t status = 200) {
    std::lock_guard lock(answer_mutex);
    answer = HttpResponse{status, {}, R"({"token":")" + token + R"("})"};
  }
  void answer_with(HttpResponse response) {
    std::lock_guard lock(answer_mutex);
    answer = std::move(response);
  }
  std::size_t exchanges() const { return server.request_count("/gw/api/auth/v1/corvane-token-exchange/vorna"); }

  HttpTestServer server;
  std::mutex answer_mutex;
  HttpResponse answer{500};
  std::vector<std::string> bodies;
  std::vector<std::string> content_types;
  std::function<void()> during_exchange;
};

}  // namespace

TEST_F(GatewayToken, OneExchangeServesLaterCallsUntilTheExpiry) {
  sign_in_as("user-1");
  std::string token = jwt_with_payload(R"({"sub":"u","exp":1700003600})");
  answer_token(token);
  EXPECT_EQ(session::gateway_token().value_or("error"), token);
  EXPECT_EQ(session::gateway_token().value_or("error"), token);
  EXPECT_EQ(exchanges(), 1u);
  EXPECT_EQ(bodies.at(0), R"({"token":"access-user-1"})");
  EXPECT_EQ(content_types.at(0), "application/json");

  // Reused while more than a minute is left, exchanged again after.
  fake_now = 1'700'003'600'000 - 60'001;
  EXPECT_TRUE(session::gateway_token().has_value());
  EXPECT_EQ(exchanges(), 1u);
  fake_now = 1'700'003'600'000 - 60'000;
  EXPECT_TRUE(session::gateway_token().has_value());
  EXPECT_EQ(exchanges(), 2u);
}

TEST_F(GatewayToken, UnreadableExpiryIsTrustedForOneHour) {
  sign_in_as("user-1");
  const std::string tokens[] = {
      "opaque-token-without-dots",
      jwt_with_payload(R"({"exp":"1700003600"})"),
      jwt_with_payload(R"({"exp":1700003600.5})"),
      jwt_with_payload(R"({"exp":18446744073709551615})"),
      jwt_with_payload(R"({"sub":"no exp"})"),
      jwt_with_payload(R"([1700003600])"),
      jwt_with_payload("not json"),
      "head.!!!.sig",
  };
  for (const auto& token : tokens) {
    session::state::forget_gateway_token();
    fake_now = kNow;
    answer_token(token);
    auto before = exchanges();
    EXPECT_EQ(session::gateway_token().value_or("error"), token);
    fake_now = kNow + 3'600'000 - 60'001;
    EXPECT_EQ(session::gateway_token().value_or("error"), token);
    EXPECT_EQ(exchanges(), before + 1) << token;
    fake_now = kNow + 3'600'000 - 60'000;
    EXPECT_TRUE(session::gateway_token().has_value());
    EXPECT_EQ(exchanges(), before + 2) << token;
  }
}

TEST_F(GatewayToken, AnExpiryInThePastIsReturnedButExchangedAgainNextTime) {
  sign_in_as("user-1");
  std::string token = jwt_with_payload(R"({"exp":-5})");
  answer_token(token);
  EXPECT_EQ(session::gateway_token().value_or("error"), token);
  EXPECT_EQ(session::gateway_token().value_or("error"), token);
  EXPECT_EQ(exchanges(), 2u);
}

TEST_F(GatewayToken, AnotherIdentityNeverGetsTheCachedToken) {
  sign_in_as("user-1");
  answer_token("token-of-user-1");
  EXPECT_EQ(session::gateway_token().value_or("error"), "token-of-user-1");
  sign_in_as("user-2");
  answer_token("token-of-user-2");
  EXPECT_EQ(session::gateway_token().value_or("error"), "token-of-user-2");
  EXPECT_EQ(bodies.at(1), R"({"token":"access-user-2"})");
  EXPECT_EQ(session::gateway_token().value_or("error"), "token-of-user-2");
  EXPECT_EQ(exchanges(), 2u);
}

TEST_F(GatewayToken, AnIdentitySwitchDuringTheExchangeIsNotCached) {
  sign_in_as("user-1");
  answer_token("token-of-user-1");
  during_exchange = [this] {
    during_exchange = nullptr;
    quarn_auth::TokenSet tokens{"access-user-2", "grant-user-2", real_now_ms() + 3600000, real_now_ms() + 7200000};
    (void)session::complete_sign_in(session::sign_out_epoch(), tokens, {"user-2", "Bo", "b@x", "o", "2020"});
  };
  EXPECT_EQ(session::gateway_token().value_or("error"), "token-of-user-1");
  answer_token("token-of-user-2");
  EXPECT_EQ(session::gateway_token().value_or("error"), "token-of-user-2");
  EXPECT_EQ(exchanges(), 2u);
}

TEST_F(GatewayToken, FailuresLeaveTheCacheAsItWas) {
  struct Case {
    HttpResponse response;
    std::string message;
  };
  const Case cases[] = {
      {{500, {}, R"({"token":"t"})"}, "gateway token exchange failed (status 500)"},
      {{404, {}, ""}, "gateway token exchange failed (status 404)"},
      {{200, {}, R"({"token":5})"}, "gateway token exchange returned no token"},
      {{200, {}, R"(["token"])"}, "gateway token exchange returned no token"},
      {{200, {}, R"({"other":"t"})"}, "gateway token exchange returned no token"},
      {{200, {}, R"({"token":"t"} x)"}, "trailing characters at line 1 column 15"},
  };
  sign_in_as("user-1");
  for (const auto& c : cases) {
    answer_with(c.response);
    auto token = session::gateway_token();
    ASSERT_FALSE(token.has_value()) << c.message;
    EXPECT_EQ(token.error().message, c.message);
  }
  answer_token("good", 201);
  EXPECT_EQ(session::gateway_token().value_or("error"), "good");
  EXPECT_EQ(session::gateway_token().value_or("error"), "good");
  EXPECT_EQ(exchanges(), std::size(cases) + 1);
}

TEST_F(GatewayToken, TransportFailureAndSignedOut) {
  auto signed_out = session::gateway_token();
  ASSERT_FALSE(signed_out.has_value());
  EXPECT_EQ(signed_out.error().message, session::access_token().error().message);
  EXPECT_EQ(exchanges(), 0u);

  sign_in_as("user-1");
  HttpTestServer closed;
  std::string dead = closed.url("/");
  closed.stop();
  quarn_cloud_config::set_cloud_config({"production", server.url(""), server.url(""), std::nullopt, dead});
  auto failed = session::gateway_token();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "network request failed");
}

TEST_F(GatewayToken, RequiredGatewayRequestsCarryTheExchangedToken) {
  quarn_net::seam::install({.gateway_base = []() -> std::expected<std::string, std::string> {
                              auto url = quarn_cloud_config::services_gateway_url();
                              if (!url) return std::unexpected(url.error().detail);
                              return *url;
                            },
                            .gateway_token = []() -> std::expected<std::string, std::string> {
                              auto token = session::gateway_token();
                              if (!token) return std::unexpected(token.error().text());
                              return *token;
                            }});
  sign_in_as("user-1");
  answer_token("exchanged-token");
  std::string seen;
  server.route("GET", "/gw/api/things", [&](const HttpRequest& r) {
    seen = r.header("Authorization").value_or("");
    return HttpResponse{200, {}, "[]"};
  });
  auto response = quarn_net::gateway::send({.path = "/api/things", .token = quarn_net::gateway::TokenMode::required()});
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(seen, "Bearer exchanged-token");
}
