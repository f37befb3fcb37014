#include <unistd.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "fake_token_store.hpp"
#include "log_capture.hpp"
#include "quarn_auth/account.hpp"
#include "quarn_auth/seam.hpp"
#include "quarn_auth/session.hpp"
#include "quarn_auth/sign_in.hpp"
#include "foundation/base64.hpp"
#include "quarn_cloud_config/urls.hpp"
#include "quarn_oauth_channel/codec.hpp"
#include "foundation_testing/child_process.hpp"
#include "quarn_testing/http_server.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "request_limits.hpp"
#include "session_state.hpp"

namespace fs = std::filesystem;
namespace session = quarn_auth::session;
namespace channel = quarn_auth::channel;
using quarn_testing::HttpRequest;
using quarn_testing::HttpResponse;
using quarn_testing::HttpTestServer;
using foundation_testing::TempDirTest;
using namespace std::chrono_literals;

namespace {

using quarn_auth_test::capture;
using quarn_auth_test::logged;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string query_value(const std::string& url, const std::string& name) {
  auto at = url.find(name + "=");
  if (at == std::string::npos) return {};
  auto start = at + name.size() + 1;
  return url.substr(start, url.find('&', start) - start);
}

// The identity service and the core service, on 127.0.0.1.
class Session : public TempDirTest {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
    ::unsetenv("VELTRANE_ENV_SLOT");
    // Nothing of a real broker is reached from these tests.
    ::setenv("VORNA_AUTH_SOCKET", (temp / "no-broker.sock").c_str(), 1);
    quarn_auth_test::install_capture();
    std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    quarn_cloud_config::set_cloud_config({"production", base, base});
    store().reset();
    key = "user-1";
    server.route("GET", "/api/users/me", [this](const HttpRequest& r) {
      if (r.header("Authorization").value_or("").find("Bearer ") != 0) return HttpResponse{401};
      return HttpResponse{200, {}, R"({"foreign_key":")" + key + R"(","name":"Ann","email":"a@x","primary_org":"o"})"};
    });
  }
  static quarn_auth_testing::FakeTokenStore& store() { return quarn_auth_testing::fake_token_store(); }

  std::string sql(const std::string& query) const {
    auto r = foundation_testing::run_child(
        {.argv = {"sqlite3", (temp / "vornaquarn" / "accounts.db").string()}, .stdin_data = query});
    return r.out;
  }
  std::optional<std::string> slot() const { return store().get("auth-tokens:" + key); }
  void sign_in_with(std::int64_t access_expiry, std::string refresh = "grant-1") {
    quarn_auth::TokenSet tokens{"access-old", refresh, access_expiry, now_ms() + 3600000};
    ASSERT_TRUE(session::complete_sign_in(session::sign_out_epoch(), tokens, {key, "Ann", "a@x", "o", "2020"}).has_value());
  }

  HttpTestServer server;
  std::string key;
};

}  // namespace

TEST_F(Session, BrowserSignInEndToEnd) {
  std::string verifier_seen;
  server.route("POST", "/v1/oauth2/token", [&](const HttpRequest& r) {
    verifier_seen = r.body;
    return HttpResponse{200, {}, R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":3600})"};
  });
  auto start = channel::begin_sign_in();
  ASSERT_TRUE(start.has_value()) << start.error().text();
  EXPECT_EQ(start->state.size(), 22u);
  EXPECT_TRUE(start->url.starts_with(server.url("/v1/oauth2/authorize?client_id=vorna_quarn&response_type=code&code_challenge=")));
  EXPECT_NE(start->url.find("&code_challenge_method=S256&locale="), std::string::npos);
  EXPECT_TRUE(start->url.ends_with("&state=" + start->state + "&redirect_uri=vornaquarn%3A%2F%2Flogin")) << start->url;
  std::string challenge = query_value(start->url, "code_challenge");
  EXPECT_EQ(challenge.size(), 43u);

  std::string link = "VornaQuarn://Login/?state=" + start->state + "&code=the-code#fragment";
  EXPECT_TRUE(channel::is_pending_sign_in_callback(link));
  auto done = channel::complete_browser_sign_in(link);
  ASSERT_TRUE(done.has_value()) << done.error().text();

  // PKCE: the verifier sent with the code hashes to the challenge.
  std::string verifier = query_value(verifier_seen, "code_verifier");
  EXPECT_EQ(verifier.size(), 86u);
  EXPECT_EQ(foundation::base64url_encode(quarn_oauth_channel::codec::sha256(verifier)), challenge);
  EXPECT_TRUE(verifier_seen.starts_with("redirect_uri=vornaquarn%3A%2F%2Flogin&code_verifier="));
  EXPECT_TRUE(verifier_seen.ends_with("&code=the-code&client_id=vorna_quarn&grant_type=authorization_code"));

  EXPECT_EQ(sql("SELECT foreign_key, name, length(compliance_key) FROM accounts;"), key + "|Ann|44\n");
  EXPECT_EQ(sql("SELECT consumer || '=' || foreign_key FROM active_account ORDER BY consumer;"),
            "__shared__=" + key + "\nquarn=" + key + "\n");
  ASSERT_TRUE(slot().has_value());
  EXPECT_TRUE(slot()->starts_with(R"({"accessToken":"at-1","accessTokenExpiration":)"));
  EXPECT_TRUE(session::is_signed_in());
  EXPECT_EQ(session::access_token().value_or("error"), "at-1");
  EXPECT_EQ(quarn_auth::active_account()->foreign_key, key);

  // The same link again: already handled, and a session exists.
  EXPECT_TRUE(channel::complete_browser_sign_in(link).has_value());
  EXPECT_EQ(server.request_count("/v1/oauth2/token"), 1u);
}

TEST_F(Session, CallbackTable) {
  struct Case {
    const char* link;
    std::optional<std::string> code;
    std::optional<std::string> state;
    bool ok;
  };
  const Case cases[] = {
      {"  vornaquarn://login?code=a%2Bb+c&&code=second&state=s ", "a+b c", "s", true},
      {"vornaquarn://login", std::nullopt, std::nullopt, true},
      {"vornaquarn://logout?code=c", std::nullopt, std::nullopt, false},
      {"https://login?code=c", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto parsed = quarn_auth::parse_sign_in_callback(c.link);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.link;
    if (!c.ok) {
      EXPECT_EQ(parsed.error().text(), "not a vornaquarn:// sign-in callback");
      continue;
    }
    EXPECT_EQ(parsed->code, c.code);
    EXPECT_EQ(parsed->state, c.state);
  }
  std::string long_code(2049, 'c');
  EXPECT_EQ(channel::complete_browser_sign_in("vornaquarn://login?state=s&code=" + long_code).error().text(),
            "the authorization code in the sign-in callback is too long");
  EXPECT_EQ(channel::complete_browser_sign_in("vornaquarn://login?state=s").error().text(),
            "the sign-in callback is missing its authorization code");
  EXPECT_EQ(channel::complete_browser_sign_in("vornaquarn://login?state=unknown&code=x").error().text(),
            "the sign-in callback does not match any in-flight sign-in");
  // The code was given back, so the same link fails the same way again.
  EXPECT_EQ(channel::complete_browser_sign_in("vornaquarn://login?state=unknown&code=x").error().text(),
            "the sign-in callback does not match any in-flight sign-in");
}

TEST_F(Session, RejectedTokenExchangeKeepsThePendingSignIn) {
  int calls = 0;
  server.route("POST", "/v1/oauth2/token", [&](const HttpRequest&) {
    return ++calls == 1 ? HttpResponse{400, {}, "bad"}
                        : HttpResponse{200, {}, R"({"access_token":"a","refresh_token":"r","expires_in":"3600"})"};
  });
  auto start = channel::begin_sign_in();
  ASSERT_TRUE(start.has_value());
  auto first = channel::complete_browser_sign_in("vornaquarn://login?code=one&state=" + start->state);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().text(), "the sign-in token exchange failed");
  auto second = channel::complete_browser_sign_in("vornaquarn://login?code=two&state=" + start->state);
  EXPECT_TRUE(second.has_value()) << second.error().text();
}

TEST_F(Session, SignOutRacingASignIn) {
  // A sign-out that begins while the token request is on the network wins.
  std::promise<void> arrived;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server.route("POST", "/v1/oauth2/token", [&](const HttpRequest&) {
    arrived.set_value();
    released.wait();
    return HttpResponse{200, {}, R"({"access_token":"a","refresh_token":"r","expires_in":3600})"};
  });
  auto start = channel::begin_sign_in();
  ASSERT_TRUE(start.has_value());
  auto completion = std::async(std::launch::async, [&] {
    return channel::complete_browser_sign_in("vornaquarn://login?code=c1&state=" + start->state);
  });
  arrived.get_future().wait();
  session::begin_sign_out();
  auto cleared = session::clear_session();
  session::end_sign_out();
  release.set_value();
  ASSERT_TRUE(cleared.has_value()) << cleared.error().text();
  auto result = completion.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "the sign-in was cancelled by a sign-out");
  EXPECT_FALSE(slot().has_value());
  EXPECT_FALSE(quarn_auth::active_account().has_value());

  // A sign-out between begin and callback drops the pending sign-in.
  auto second = channel::begin_sign_in();
  ASSERT_TRUE(second.has_value());
  session::begin_sign_out();
  session::end_sign_out();
  EXPECT_EQ(channel::complete_browser_sign_in("vornaquarn://login?code=c2&state=" + second->state).error().text(),
            "the sign-in callback does not match any in-flight sign-in");
}

TEST_F(Session, CompletionWaitsForARunningSignOut) {
  session::state::sign_out_wait() = 200ms;
  session::begin_sign_out();
  auto epoch = session::sign_out_epoch();
  auto result = session::complete_sign_in(epoch, {"a", "r", 1, 2}, {key});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "a sign-out is still finishing; sign in again in a moment");
  session::end_sign_out();
  session::end_sign_out();  // more ends than begins keep the count at 0
  EXPECT_TRUE(session::complete_sign_in(epoch, {"a", "r", 1, 2}, {key}).has_value());
}

TEST_F(Session, ListenersMayUseTheSessionThemselves) {
  // A signed-in listener that reads the session must not deadlock.
  static std::atomic<bool> seen{false};
  session::on_signed_in([] { seen = session::active_identity().has_value(); });
  sign_in_with(now_ms() + 3600000);
  EXPECT_TRUE(seen);
}

TEST_F(Session, ConcurrentRefreshSendsOneRequest) {
  std::atomic<int> refreshes{0};
  std::string body_seen;
  server.route("POST", "/api/login/refresh", [&](const HttpRequest& r) {
    ++refreshes;
    body_seen = r.body;
    return HttpResponse{200, {}, R"({"access_token":"access-new","refresh_token":"grant-2","expires_in":"3600"})", 300ms};
  });
  sign_in_with(now_ms() - 1000);
  std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  quarn_cloud_config::set_cloud_config({"production", base, base + "//"});
  auto a = std::async(std::launch::async, [] { return session::access_token(); });
  auto b = std::async(std::launch::async, [] { return session::access_token(); });
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra.has_value()) << ra.error().text();
  ASSERT_TRUE(rb.has_value()) << rb.error().text();
  EXPECT_EQ(*ra, "access-new");
  EXPECT_EQ(*rb, "access-new");
  EXPECT_EQ(refreshes.load(), 1);
  EXPECT_EQ(body_seen, R"({"grant_type":"refresh_token","refresh_token":"grant-1"})");
  EXPECT_EQ(server.requests().back().target, "/api/login/refresh") << "trailing slashes of the core URL are dropped";
  ASSERT_TRUE(slot().has_value());
  EXPECT_NE(slot()->find(R"("refreshToken":"grant-2")"), std::string::npos);
}

TEST_F(Session, RefreshThatNeverAnswersGivesUpAndFreesTheRefreshLock) {
  quarn_auth::detail::auth_request_timeout() = 300ms;
  std::atomic<int> refreshes{0};
  server.route("POST", "/api/login/refresh", [&](const HttpRequest&) {
    ++refreshes;
    return HttpResponse{200, {}, R"({"access_token":"late","refresh_token":"grant-2","expires_in":60})", 5s};
  });
  sign_in_with(now_ms() - 1000);
  auto first = std::async(std::launch::async, [] { return session::access_token(); });
  auto second = std::async(std::launch::async, [] { return session::access_token(); });
  for (auto* call : {&first, &second}) {
    auto token = call->get();
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error().message, "network request failed");
  }
  EXPECT_LE(refreshes.load(), 2) << "each caller sends at most its own request, one after the other";
  EXPECT_NE(slot()->find(R"("refreshToken":"grant-1")"), std::string::npos) << "a refresh that timed out changes nothing";
}

TEST_F(Session, RefreshAnswerTable) {
  struct Case {
    int status;
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {402, "{}", "token refresh failed (HTTP 402)"},
      {200, "nope", "the token refresh response was invalid"},
      {200, R"({"access_token":"a","refresh_token":""})", "the token refresh response is missing tokens"},
      {200, R"({"access_token":"a","refresh_token":"r","expires_in":0})", "the token refresh response had an invalid expiration"},
      {200, R"({"access_token":"a","refresh_token":"r","expires_in":"soon"})", "the token refresh response had an invalid expiration"},
  };
  sign_in_with(now_ms() - 1000);
  for (const auto& c : cases) {
    server.route("POST", "/api/login/refresh", [&](const HttpRequest&) { return HttpResponse{c.status, {}, c.body}; });
    auto token = session::access_token();
    ASSERT_FALSE(token.has_value()) << c.body;
    EXPECT_EQ(token.error().text(), c.error);
  }
  EXPECT_NE(slot()->find(R"("refreshToken":"grant-1")"), std::string::npos) << "a failed request changes nothing";
}

TEST_F(Session, RejectedRefreshEndsTheSession) {
  server.route("POST", "/api/login/refresh", [](const HttpRequest&) { return HttpResponse{401, {}, "no"}; });
  sign_in_with(now_ms() - 1000);
  auto token = session::access_token();
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().text(), "session expired");
  EXPECT_TRUE(logged("auth: the token refresh was rejected with HTTP 401 (the presented grant was written "));
  EXPECT_TRUE(logged("auth: the shared slot still holds the grant HTTP 401 rejected (or reports no session); ending the session"));
  EXPECT_EQ(session::take_expired_session_notice(), std::optional<std::string>(key));
  EXPECT_FALSE(session::take_expired_session_notice().has_value());
  EXPECT_FALSE(slot().has_value());
  EXPECT_EQ(sql("SELECT consumer || '=' || ifnull(foreign_key, 'NULL') FROM active_account ORDER BY consumer;"),
            "__shared__=NULL\nquarn=NULL\n");
  EXPECT_EQ(session::access_token().error().text(), "not signed in");
}

TEST_F(Session, RejectedRefreshRetriesAPeersRotatedGrantOnce) {
  sign_in_with(now_ms() - 1000);
  int calls = 0;
  server.route("POST", "/api/login/refresh", [&](const HttpRequest& r) {
    ++calls;
    if (r.body.find("grant-1") != std::string::npos) {
      // The other program rotates the shared grant while this request is out.
      store().set("auth-tokens:" + key,
                  R"({"accessToken":"peer","accessTokenExpiration":1,"refreshToken":"grant-peer","refreshTokenExpiration":)" +
                      std::to_string(now_ms() + 3600000) + "}");
      return HttpResponse{401};
    }
    EXPECT_NE(r.body.find("grant-peer"), std::string::npos);
    return HttpResponse{200, {}, R"({"access_token":"access-3","refresh_token":"grant-3","expires_in":60})"};
  });
  auto token = session::access_token();
  ASSERT_TRUE(token.has_value()) << token.error().text();
  EXPECT_EQ(*token, "access-3");
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(logged("auth: refresh was rejected, but a peer had rotated the shared grant; retrying once with the stored pair"));
}

TEST_F(Session, NoGrantEndsWithoutARequest) {
  sign_in_with(now_ms() - 1000, "");
  auto token = session::access_token();
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().text(), "session expired");
  EXPECT_TRUE(logged("auth: ending the session without a refresh attempt (stored refresh grant present: false, refresh expiry lapsed "));
  EXPECT_EQ(server.request_count("/api/login/refresh"), 0u);
}

TEST_F(Session, SignOutKeepsWhatAnotherProgramStillUses) {
  sign_in_with(now_ms() + 3600000);
  sql("INSERT INTO active_account VALUES ('cli', '" + key + "');");
  session::begin_sign_out();
  ASSERT_TRUE(session::clear_session().has_value());
  session::end_sign_out();
  EXPECT_TRUE(slot().has_value());
  EXPECT_EQ(sql("SELECT count(*) FROM accounts;"), "1\n");
  EXPECT_EQ(sql("SELECT consumer || '=' || ifnull(foreign_key, 'NULL') FROM active_account ORDER BY consumer;"),
            "__shared__=" + key + "\ncli=" + key + "\nquarn=NULL\n");
  EXPECT_FALSE(session::active_identity().has_value()) << "an explicit sign-out ignores the shared pointer";
}

TEST_F(Session, UnsafeProfileKeyIsRefusedBeforeAnyWrite) {
  auto result = session::complete_sign_in(session::sign_out_epoch(), {"a", "r", 1, 2}, {std::string(129, 'k')});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "refusing to store account: invalid foreignKey");
  EXPECT_FALSE(fs::exists(temp / "vornaquarn" / "accounts.db"));
}

TEST_F(Session, SignOutReportsACredentialStoreThatKeptTheTokens) {
  // A sign-out that could not remove the tokens says so instead of reporting
  // success while the tokens stay behind.
  struct Case {
    const char* name;
    bool fail_reads;
    bool fail_removes;
  };
  for (const Case& c : {Case{"read fails", true, false}, Case{"removal fails", false, true}}) {
    store().reset();
    sign_in_with(now_ms() + 3600000);
    store().fail_reads = c.fail_reads;
    store().fail_removes = c.fail_removes;
    session::begin_sign_out();
    auto cleared = session::clear_session();
    session::end_sign_out();
    ASSERT_FALSE(cleared.has_value()) << c.name;
    EXPECT_EQ(cleared.error().kind, quarn_auth::AuthErrorKind::CredentialStore) << c.name;
    EXPECT_EQ(cleared.error().text(), "the store is locked") << c.name;
    store().fail_reads = store().fail_removes = false;
    EXPECT_TRUE(slot().has_value()) << c.name;
    EXPECT_EQ(sql("SELECT count(*) FROM accounts;"), "1\n") << c.name << ": the row stays with its tokens";
  }
}

TEST_F(Session, FailedSlotWriteCarriesTheStoresCodeAndLogsWithoutTheSlotName) {
  store().fail_writes = true;
  store().write_code = 28;
  auto result = session::complete_sign_in(session::sign_out_epoch(), {"a", "r", 1, 2}, {key, "Ann", "a@x", "o", "2020"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "the session could not be stored in the OS credential store");
  EXPECT_EQ(result.error().code, std::optional<std::int64_t>(28));
  EXPECT_TRUE(logged("auth: Keyring set failed: service=vorna account=auth-tokens:<user> no space"));
  EXPECT_FALSE(logged(key)) << "the identity never reaches the log";
  EXPECT_FALSE(fs::exists(temp / "vornaquarn" / "accounts.db")) << "nothing is pointed at tokens that are not stored";
}

TEST(SettleRejectedRefresh, EachVerdictTakesItsOneAction) {
  using Kind = session::SharedSlotVerdictKind;
  using quarn_auth::session::RefreshError;
  session::StoredSession stored{{.accessToken = "stored-access", .refreshToken = "grant-peer"}, "K"};
  struct Case {
    const char* name;
    Kind kind;
    std::expected<std::string, RefreshError> retry;  // what the one refresh answers
    std::string result;                              // a token, or the error's text
    std::vector<std::string> actions;
  };
  const Case cases[] = {
      {"peer refreshed", Kind::UseStored, "unused", "stored-access", {}},
      {"rotated grant works", Kind::RetryRotated, "fresh", "fresh", {"log 0 401", "refresh K grant-peer 7 9"}},
      {"rotated grant rejected", Kind::RetryRotated, std::unexpected(RefreshError{RefreshError::Kind::Rejected, 403, {}}),
       "session expired", {"log 0 401", "refresh K grant-peer 7 9", "log 1 403", "end K grant-peer"}},
      {"rotated grant fails", Kind::RetryRotated,
       std::unexpected(RefreshError{RefreshError::Kind::Failed, 0,
                                    quarn_auth::auth_error(quarn_auth::AuthErrorKind::Network, "network request failed")}),
       "network request failed", {"log 0 401", "refresh K grant-peer 7 9"}},
      {"slot still holds the refused grant", Kind::EndSession, "unused", "session expired",
       {"log 2 401", "end K grant-1"}},
      {"unreadable", Kind::Unreadable, "unused",
       "token refresh was rejected, but the shared auth state could not be re-read; keeping the session", {"log 3 401"}},
      {"another account", Kind::OtherAccount, "unused", "session expired", {"log 4 401"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> actions;
    session::SharedSlotHooks hooks{
        .refresh = [&](const session::StoredSession& s, std::uint64_t epoch, std::uint64_t generation) {
          actions.push_back("refresh " + s.key + " " + s.record.refreshToken.value_or("") + " " + std::to_string(epoch) +
                            " " + std::to_string(generation));
          return c.retry;
        },
        .end_session = [&](std::string_view key, std::string_view grant) {
          actions.push_back("end " + std::string(key) + " " + std::string(grant));
        },
        .log_step = [&](int step, std::uint16_t status) {
          actions.push_back("log " + std::to_string(step) + " " + std::to_string(status));
        },
    };
    session::SharedSlotVerdict verdict{c.kind, std::nullopt};
    if (c.kind == Kind::UseStored || c.kind == Kind::RetryRotated) verdict.stored = stored;
    auto result = session::settle_rejected_refresh(verdict, "K", "grant-1", 401, 7, 9, hooks);
    EXPECT_EQ(result ? *result : result.error().text(), c.result) << c.name;
    EXPECT_EQ(actions, c.actions) << c.name;
  }
}
