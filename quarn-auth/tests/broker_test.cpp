#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "broker_internal.hpp"
#include "quarn_accounts/accounts.hpp"
#include "quarn_auth/broker.hpp"
#include "fake_token_store.hpp"
#include "log_capture.hpp"
#include "quarn_auth/seam.hpp"
#include "quarn_cloud_config/urls.hpp"
#include "quarn_store/document.hpp"
#include "foundation_testing/child_process.hpp"
#include "quarn_testing/stand_in_broker.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace fs = std::filesystem;
namespace qb = quarn_auth_broker_client;
namespace broker = quarn_auth::broker;
using quarn_testing::StandInBroker;
using foundation_testing::TempDirTest;
using namespace std::chrono_literals;

namespace {

using quarn_auth_test::capture;

std::vector<std::string> lines() { return quarn_auth_test::captured_lines(); }

class TrustingVerifier final : public qb::BrokerVerifier {
 public:
  std::optional<std::string> verify(const std::optional<qb::PeerInfo>&) const override { return std::nullopt; }
};

broker::detail::Connector trusting(const StandInBroker& stand_in) {
  std::string socket = stand_in.socket();
  return [socket] {
    qb::BrokerClientConfig config;
    config.verifier = std::make_shared<TrustingVerifier>();
    config.request_timeout = 5s;
    return qb::broker_client_connect(socket, config);
  };
}

broker::detail::Connector unreachable() {
  return [] { return qb::broker_client_connect("/nonexistent/broker.sock", qb::default_config()); };
}

class Broker : public TempDirTest {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
    ::unsetenv("VELTRANE_ENV_SLOT");
    quarn_auth_test::install_capture();
    quarn_auth_testing::fake_token_store().reset();
  }
  fs::path config() const { return temp / "vornaquarn"; }
  std::string tombstones() const { return foundation_testing::read_file(config() / "broker-sign-out-tombstones.json"); }
  std::string sql(const std::string& query) const {
    auto r = foundation_testing::run_child({.argv = {"sqlite3", (config() / "accounts.db").string()}, .stdin_data = query});
    return r.out;
  }
};

const char* kAccounts = R"({"methods": {
  "auth.accounts": [{"result": {"accounts": [
     {"account": "first", "isActive": false},
     {"account": "abc", "isActive": true, "name": "Ann", "email": "a@x", "primaryOrg": "org", "createdAt": "2020"}]}}],
  "auth.getToken": [{"result": {"accessToken": "broker-token", "expiresAtUnixMs": 4102444800000, "scopes": []}}]}})";

}  // namespace

TEST_F(Broker, PolicyRefusesOtherEnvironmentsAndEveryListeningBroker) {
  StandInBroker stand_in(temp.path(), "{}");
  ::setenv("VORNA_AUTH_SOCKET", stand_in.socket().c_str(), 1);

  quarn_cloud_config::set_cloud_config({"staging"});
  auto staging = broker::connect();
  ASSERT_FALSE(staging.has_value());
  EXPECT_EQ(staging.error().message, "The Vorna auth broker serves only production, not this Quarn's cloud environment.");
  EXPECT_TRUE(lines().empty()) << "the socket is never opened";

  quarn_cloud_config::set_cloud_config({"production"});
  auto refused = broker::connect();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().failure, qb::BrokerFailure::BrokerUntrusted);
  EXPECT_EQ(refused.error().message, qb::kNoVerifierMessage);
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_TRUE(lines()[0].starts_with("auth: broker signature (report only) -- anchor=signature verdict=unsigned"))
      << lines()[0];
  EXPECT_FALSE(broker::is_available());
  EXPECT_EQ(lines().back(), std::string("auth: Vorna auth broker unavailable: ") + std::string(qb::kNoVerifierMessage));
  EXPECT_TRUE(stand_in.requests().empty()) << "nothing was sent to a refused broker";

  quarn_auth::seam::install({.agent_preview = [] { return true; }});
  auto isolated = broker::connect();
  ASSERT_FALSE(isolated.has_value());
  EXPECT_EQ(isolated.error().message, "The Vorna auth broker is refused in the isolated davad-ozadova mode.");
}

TEST_F(Broker, NoSignatureLineWhenNothingListens) {
  // A socket under someone's profile folder: the log names no user.
  ::setenv("VORNA_AUTH_SOCKET", (temp / "home" / "ann" / "none.sock").c_str(), 1);
  broker::restore_session_at_boot();
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0], "auth: no broker session to restore at boot: Vorna auth broker: could not connect to restore a "
                        "session: No Vorna auth broker is listening at " +
                            (temp / "home" / "<user>" / "none.sock").string() + ".");
  EXPECT_FALSE(broker::has_broker_session());
}

TEST_F(Broker, BootRestoreThroughTheRealPolicyEndsAtTheRefusal) {
  StandInBroker stand_in(temp.path(), kAccounts);
  ::setenv("VORNA_AUTH_SOCKET", stand_in.socket().c_str(), 1);
  broker::restore_session_at_boot();
  auto log = lines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].starts_with("auth: broker signature (report only) -- "));
  EXPECT_EQ(log[1], "auth: no broker session to restore at boot: Vorna auth broker: could not connect to restore a "
                    "session: " + std::string(qb::kNoVerifierMessage));
  EXPECT_FALSE(broker::has_broker_session());
}

TEST_F(Broker, RestoreAdoptsTheFirstActiveAccount) {
  StandInBroker stand_in(temp.path(), kAccounts);
  broker::detail::restore_session_at_boot(trusting(stand_in));
  ASSERT_TRUE(broker::has_broker_session());
  EXPECT_EQ(broker::broker_session_account(), std::optional<std::string>("abc"));
  EXPECT_EQ(broker::cached_broker_token(), std::optional<std::string>("broker-token"));
  EXPECT_EQ(sql("SELECT foreign_key, name, email, primary_org, length(compliance_key), substr(compliance_key, 44),"
                " created_at, has_valid_vorna_token FROM accounts;"),
            "abc|Ann|a@x|org|44|=|2020|0\n");
  EXPECT_EQ(sql("SELECT consumer || '=' || foreign_key FROM active_account ORDER BY consumer;"),
            "__shared__=abc\nquarn=abc\n");
  EXPECT_TRUE(lines().back().starts_with("auth: broker session restore -- connect ")) << lines().back();
  EXPECT_EQ(tombstones(), R"({"foreignKeys":[]})") << "storing clears the account's tombstone";
  auto request = stand_in.requests();
  ASSERT_EQ(request.size(), 3u);
  EXPECT_NE(request[2].find(R"("method":"auth.getToken","params":{})"), std::string::npos) << request[2];
}

TEST_F(Broker, TombstonesBlockOnlyTheirAccount) {
  struct Case {
    const char* document;
    bool blocked;
  };
  const Case cases[] = {
      {R"({"foreignKeys": [42, "abc"]})", true},
      {R"({"foreignKeys": "abc"})", false},
      {R"({"foreignKeys": ["other"]})", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    foundation_testing::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    dir.write_file("vornaquarn/broker-sign-out-tombstones.json", c.document);
    broker::set_broker_session(std::nullopt);
    StandInBroker stand_in(dir.path(), kAccounts);
    broker::detail::restore_session_at_boot(trusting(stand_in));
    EXPECT_EQ(broker::has_broker_session(), !c.blocked) << c.document;
    if (c.blocked) {
      EXPECT_EQ(lines().back(), "auth: no broker session to restore at boot: Vorna auth broker: this account has a "
                                "pending sign-out; refusing to restore it");
    }
  }
}

TEST_F(Broker, UnsafeBrokerAccountIsRefusedBeforeAnyWrite) {
  for (const std::string& key : {std::string(129, 'a'), std::string("a/b"), std::string()}) {
    qb::AuthAccount account;
    account.account = key;
    auto stored = broker::store_broker_account(account, {});
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().text(), "refusing to store broker account: invalid foreignKey");
  }
  EXPECT_FALSE(fs::exists(config() / "accounts.db"));
  qb::AuthAccount bare;
  bare.account = "K";
  ASSERT_TRUE(broker::store_broker_account(bare, {"t", 1, {}}).has_value());
  EXPECT_EQ(sql("SELECT name || '|' || email || '|' || primary_org || '|' || created_at FROM accounts;"), "|||\n");
}

TEST_F(Broker, CachedTokenExpiresAtItsMillisecond) {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  broker::set_broker_session(broker::BrokerSession{"K", "t", now});
  EXPECT_FALSE(broker::cached_broker_token().has_value());
  broker::set_broker_session(broker::BrokerSession{"K", "t", now + 60000});
  EXPECT_EQ(broker::cached_broker_token(), std::optional<std::string>("t"));
}

TEST_F(Broker, SignOutTombstonesAreDurableAndDeduplicated) {
  broker::detail::sign_out_account(unreachable(), "K");
  broker::detail::sign_out_account(unreachable(), "K");
  EXPECT_EQ(tombstones(), R"({"foreignKeys":["K"]})");
  EXPECT_TRUE(lines().back().starts_with("auth: broker sign-out could not connect for this account: "));

  // A later successful adoption of the same account removes it.
  StandInBroker stand_in(temp.path(), R"({"methods": {"auth.adoptCredential": [{"result": {"account": "K", "adopted": true}}]}})");
  broker::detail::adopt_credential(trusting(stand_in), {"at", "rt", 1, 2}, {"K", "n", "e", "o", "c"});
  EXPECT_EQ(tombstones(), R"({"foreignKeys":[]})");
  auto sent = stand_in.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].find(R"("params":{"account":"K","accessToken":"at","accessTokenExpiresAtUnixMs":1,"refreshToken":"rt","refreshTokenExpiresAtUnixMs":2,"name":"n","email":"e","primaryOrg":"o","complianceKey":")"),
            std::string::npos)
      << sent[1];
}

TEST_F(Broker, TombstoneDocumentIsRewrittenWhole) {
  broker::clear_sign_out_tombstone("K");
  EXPECT_EQ(tombstones(), R"({"foreignKeys":[]})") << "clearing a missing document creates it";
  foundation_testing::TempDir other;
  other.write_file("broker-sign-out-tombstones.json", R"({"foreignKeys":["A"],"extra":1})");
  ASSERT_TRUE(broker::add_sign_out_tombstone(other.path(), "B").has_value());
  EXPECT_EQ(foundation_testing::read_file(other / "broker-sign-out-tombstones.json"), R"({"foreignKeys":["A","B"]})");
  other.write_file("broker-sign-out-tombstones.json", "not json");
  ASSERT_TRUE(broker::add_sign_out_tombstone(other.path(), "C").has_value());
  EXPECT_EQ(foundation_testing::read_file(other / "broker-sign-out-tombstones.json"), R"({"foreignKeys":["C"]})");
  bool set_aside = false;
  for (const auto& entry : fs::directory_iterator(other.path()))
    set_aside = set_aside || entry.path().filename().string().find(".corrupt-") != std::string::npos;
  EXPECT_TRUE(set_aside);
}

TEST_F(Broker, SignOutBegunAfterAnAdoptionHasTheLastWord) {
  fs::path release = temp / "release-adoption";
  // The sign-out's answer is held too: once it comes, the sign-out clears its
  // tombstone, which would race the check of what the adoption left behind.
  fs::path release_sign_out = temp / "release-sign-out";
  StandInBroker stand_in(temp.path(), R"({"methods": {
    "auth.adoptCredential": [{"until_file": ")" + release.string() + R"(", "result": {"account": "K", "adopted": true}}],
    "auth.signOut": [{"until_file": ")" + release_sign_out.string() + R"(", "result": {"signedOut": true}}]}})");
  auto received = [&](std::string_view method) {
    for (const auto& line : stand_in.requests())
      if (line.find(method) != std::string::npos) return true;
    return false;
  };
  auto wait_for = [](const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return done();
  };
  std::thread adoption([&] { broker::detail::adopt_credential(trusting(stand_in), {"at", "rt", 1, 2}, {"K"}); });
  // The adoption holds the first ticket while the broker has its request.
  ASSERT_TRUE(wait_for([&] { return received("auth.adoptCredential"); }));
  std::thread sign_out([&] {
    broker::detail::sign_out_account(trusting(stand_in), "K");
  });
  // The adoption may have written the document already; the sign-out adds
  // its tombstone before it waits for the adoption.
  EXPECT_TRUE(wait_for([&] {
    return fs::exists(config() / "broker-sign-out-tombstones.json") && tombstones() == R"({"foreignKeys":["K"]})";
  })) << tombstones();
  std::ofstream(release).close();
  adoption.join();
  auto log = lines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "auth: Vorna auth broker credential adoption for K succeeded but was superseded before it "
                        "completed; leaving broker state to the newer operation.");
  EXPECT_EQ(tombstones(), R"({"foreignKeys":["K"]})");
  std::ofstream(release_sign_out).close();
  sign_out.join();
  EXPECT_EQ(tombstones(), R"({"foreignKeys":[]})");
  auto sent = stand_in.requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_NE(sent[1].find("auth.adoptCredential"), std::string::npos);
  EXPECT_NE(sent[3].find("auth.signOut"), std::string::npos);
}

TEST_F(Broker, RefreshOutcomes) {
  EXPECT_EQ(broker::detail::refresh_broker_token(unreachable()).kind, broker::BrokerRefreshOutcome::Kind::NotBrokerSession);

  struct Case {
    const char* reply;
    broker::BrokerRefreshOutcome::Kind kind;
    bool session_kept;
  };
  const Case cases[] = {
      {R"({"result": {"accessToken": "new", "expiresAtUnixMs": 4102444800000, "scopes": []}})",
       broker::BrokerRefreshOutcome::Kind::Refreshed, true},
      {R"({"error": {"code": -32011, "message": "m"}})", broker::BrokerRefreshOutcome::Kind::Transient, true},
      {R"({"error": {"code": -32010}})", broker::BrokerRefreshOutcome::Kind::Transient, true},
      {R"({"error": {"code": -32012, "message": "gone"}})", broker::BrokerRefreshOutcome::Kind::AccountGone, false},
  };
  for (const auto& c : cases) {
    foundation_testing::TempDir dir;
    broker::set_broker_session(broker::BrokerSession{"K", "old", 0});
    StandInBroker stand_in(dir.path(), std::string(R"({"methods": {"auth.getToken": [)") + c.reply + "]}}");
    auto outcome = broker::detail::refresh_broker_token(trusting(stand_in));
    EXPECT_EQ(outcome.kind, c.kind) << c.reply;
    EXPECT_EQ(broker::has_broker_session(), c.session_kept) << c.reply;
    if (c.kind == broker::BrokerRefreshOutcome::Kind::Refreshed) {
      EXPECT_EQ(outcome.value, "new");
      EXPECT_EQ(broker::cached_broker_token(), std::optional<std::string>("new"));
    }
    if (c.kind == broker::BrokerRefreshOutcome::Kind::AccountGone) {
      EXPECT_EQ(outcome.value, "K");
    }
  }
  broker::set_broker_session(broker::BrokerSession{"K", "old", 0});
  EXPECT_EQ(broker::detail::refresh_broker_token(unreachable()).kind, broker::BrokerRefreshOutcome::Kind::Transient);
  EXPECT_TRUE(lines().back().starts_with("auth: broker token refresh could not connect: "));
}

TEST(BrokerDurations, LargestWholeUnit) {
  using broker::detail::format_duration;
  EXPECT_EQ(format_duration(1500us), "1.5ms");
  EXPECT_EQ(format_duration(850us), "850µs");
  EXPECT_EQ(format_duration(2013ms), "2.013s");
  EXPECT_EQ(format_duration(12ns), "12ns");
  EXPECT_EQ(format_duration(1s), "1s");
}
