#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include <gtest/gtest.h>

#include "quarn_auth_broker_client/client.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_testing/stand_in_broker.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace qb = quarn_auth_broker_client;
using Json = quarn_store::Json;
using quarn_testing::StandInBroker;
using foundation_testing::TempDirTest;
using namespace std::chrono_literals;

namespace {

class TrustingVerifier final : public qb::BrokerVerifier {
 public:
  std::optional<std::string> verify(const std::optional<qb::PeerInfo>&) const override { return std::nullopt; }
};

qb::BrokerClientConfig trusting(std::chrono::milliseconds request_timeout = 5s) {
  qb::BrokerClientConfig config;
  config.client = "vorna-quarn-zeph";
  config.verifier = std::make_shared<TrustingVerifier>();
  config.request_timeout = request_timeout;
  return config;
}

std::string hello_with(const std::string& members) {
  return R"({"hello": {"contract": "1.7.0", "contractMin": "1.0.0", "contractMax": "1.7.0",
           "brokerVersion": "2.0.0")" + members + "}}";
}

Json request(const StandInBroker& broker, std::size_t index) {
  auto lines = broker.requests();
  EXPECT_GT(lines.size(), index);
  return lines.size() > index ? quarn_store::parse_json(lines[index]).value_or(Json()) : Json();
}

}  // namespace

class BrokerClient : public TempDirTest {};

TEST_F(BrokerClient, HandshakeNumbersRequestsFromOneAndNegotiates) {
  StandInBroker broker(temp.path(), R"({"hello": {"contract": "2.0.0", "contractMin": "1.2.0", "contractMax": "2.0.0",
    "brokerVersion": "2.0.0", "peerAuthMode": "enforce", "installMethod": "apt"},
    "methods": {"auth.accounts": [{"result": {"accounts": []}}]}})");
  auto client = qb::broker_client_connect(broker.socket(), trusting());
  ASSERT_TRUE(client.has_value()) << qb::debug_text(client.error());
  EXPECT_EQ(client->contract(), "1.7.0");
  EXPECT_EQ(client->hello().installMethod, std::optional<std::string>("apt"));

  auto accounts = qb::broker_client_accounts(*client);
  ASSERT_TRUE(accounts.has_value());
  EXPECT_TRUE(accounts->empty());

  EXPECT_EQ(quarn_store::to_json_text(request(broker, 0)),
            R"({"jsonrpc":"2.0","id":1,"method":"auth.hello","params":{"client":"vorna-quarn-zeph","contractVersions":["1.7.0","1.0.0"]}})");
  EXPECT_EQ(quarn_store::to_json_text(request(broker, 1)), R"({"jsonrpc":"2.0","id":2,"method":"auth.accounts"})");
}

TEST_F(BrokerClient, ContractNegotiationTable) {
  struct Case {
    const char* min;
    const char* max;
    const char* contract;  // nullptr: refused
    const char* message_start;
  };
  const Case cases[] = {
      {"1.2.0", "2.0.0", "1.7.0", nullptr},
      {"1.0.0", "1.3.9", "1.3.9", nullptr},
      {"+1.0.0", "1.0.0", "1.0.0", nullptr},
      {"0.1.0", "0.9.0", nullptr,
       "The Vorna auth broker speaks contract 0.1.0..0.9.0, but this application needs at least 1.0.0. "},
      {"1.8.0", "2.0.0", nullptr,
       "The Vorna auth broker speaks contract 1.8.0..2.0.0, but this application speaks at most 1.7.0. "
       "The installed Vorna CLI no longer supports the auth protocol Vorna Quarn speaks. Update Vorna Quarn."},
      {"1.0", "1.7.0", nullptr, "The Vorna auth broker advertised an unreadable contract range '1.0'..'1.7.0'."},
      {"1.0.0.1", "1.7.0", nullptr, "The Vorna auth broker advertised an unreadable contract range"},
      {"1.-1.0", "1.7.0", nullptr, "The Vorna auth broker advertised an unreadable contract range"},
      {"1.0.0", "1.99999999999999999999.0", nullptr, "The Vorna auth broker advertised an unreadable contract range"},
  };
  qb::BrokerClientConfig config;
  config.application_name = " Vorna Quarn ";
  for (const auto& c : cases) {
    qb::AuthHelloResult hello;
    hello.contractMin = c.min;
    hello.contractMax = c.max;
    auto result = qb::negotiate_contract(hello, config);
    if (c.contract) {
      ASSERT_TRUE(result.has_value()) << c.min;
      EXPECT_EQ(*result, c.contract);
    } else {
      ASSERT_FALSE(result.has_value()) << c.min;
      EXPECT_TRUE(result.error().message.starts_with(c.message_start)) << result.error().message;
    }
  }
  qb::AuthHelloResult old;
  old.contractMin = "0.1.0";
  old.contractMax = "0.9.0";
  auto too_old = qb::negotiate_contract(old, config);
  ASSERT_FALSE(too_old.has_value());
  EXPECT_EQ(too_old.error().failure, qb::BrokerFailure::ContractMismatch);
  EXPECT_EQ(too_old.error().error_code, -32011);
  ASSERT_TRUE(too_old.error().upgrade_advice.has_value());
  EXPECT_EQ(too_old.error().upgrade_advice->route, qb::UpgradeRoute::Unknown);
  qb::AuthHelloResult young;
  young.contractMin = "1.8.0";
  young.contractMax = "2.0.0";
  auto too_young = qb::negotiate_contract(young, config);
  ASSERT_FALSE(too_young.has_value());
  EXPECT_EQ(too_young.error().upgrade_advice->route, qb::UpgradeRoute::UpdateConsumer);
  EXPECT_FALSE(too_young.error().upgrade_advice->command.has_value());
}

TEST_F(BrokerClient, PeerAuthModeMustBeEnforce) {
  const std::string refused =
      "The Vorna auth broker does not verify the code signatures of the applications that connect to it, so this "
      "application will not use it. A broker started in insecure developer mode, or on a platform where signatures "
      "cannot be checked yet, runs this way.";
  EXPECT_EQ(refused.size(), 251u);
  struct Case {
    std::optional<std::string> mode;
    bool accepted;
  };
  for (const auto& c : {Case{"enforce", true}, Case{"enforcing", false}, Case{"log", false}, Case{std::nullopt, false}}) {
    qb::AuthHelloResult hello;
    hello.peerAuthMode = c.mode;
    hello.installMethod = "homebrew";
    qb::BrokerClientConfig config;
    auto strict = qb::check_peer_auth_mode(hello, config);
    EXPECT_EQ(strict.has_value(), c.accepted) << c.mode.value_or("absent");
    if (!c.accepted) {
      EXPECT_EQ(strict.error().failure, qb::BrokerFailure::BrokerInsecure);
      if (c.mode) {
        EXPECT_EQ(strict.error().message, refused);
        EXPECT_FALSE(strict.error().upgrade_advice.has_value());
      } else {
        EXPECT_TRUE(strict.error().message.starts_with("The Vorna auth broker is too old to report"));
        ASSERT_TRUE(strict.error().upgrade_advice.has_value());
        EXPECT_EQ(strict.error().upgrade_advice->command, std::optional<std::string>("brew upgrade vorna-cli"));
      }
    }
    config.allow_insecure_broker = true;
    EXPECT_TRUE(qb::check_peer_auth_mode(hello, config).has_value());
  }
}

TEST_F(BrokerClient, InsecureBrokerIsRefusedAtConnect) {
  StandInBroker broker(temp.path(), hello_with(R"(, "peerAuthMode": "log")"));
  auto client = qb::broker_client_connect(broker.socket(), trusting());
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().failure, qb::BrokerFailure::BrokerInsecure);
}

TEST_F(BrokerClient, MethodsWriteTheirParametersInOrder) {
  StandInBroker broker(temp.path(), R"({"methods": {
    "auth.getToken": [{"result": {"accessToken": "at", "expiresAtUnixMs": 1700000000000, "scopes": ["a"]}}],
    "auth.signOut": [{"result": {"signedOut": true}}, {"result": {}}],
    "auth.signIn.begin": [{"result": {"flowId": "f", "authUrl": "https://x", "expiresAtUnixMs": 5}}],
    "auth.adoptCredential": [{"result": {"account": "K", "adopted": true}}]}})");
  auto client = qb::broker_client_connect(broker.socket(), trusting());
  ASSERT_TRUE(client.has_value()) << client.error().message;

  auto token = qb::broker_client_get_token(*client, std::nullopt, std::nullopt);
  ASSERT_TRUE(token.has_value()) << token.error().message;
  EXPECT_EQ(token->accessToken, "at");
  EXPECT_EQ(token->expiresAtUnixMs, 1700000000000);
  ASSERT_TRUE(qb::broker_client_get_token(*client, std::vector<std::string>{"s"}, "aud").has_value());
  ASSERT_TRUE(qb::broker_client_sign_in_begin(*client, std::nullopt).has_value());
  auto signed_out = qb::broker_client_sign_out(*client, "K");
  ASSERT_TRUE(signed_out.has_value());
  EXPECT_TRUE(*signed_out);
  qb::AuthAdoptCredentialParams credential{"K", "at", 1, "rt", 2};
  ASSERT_TRUE(qb::broker_client_adopt_credential(*client, credential).has_value());
  auto unreadable = qb::broker_client_sign_out(*client, "K");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().failure, qb::BrokerFailure::ProtocolError);
  EXPECT_EQ(unreadable.error().message, "The Vorna auth broker returned an unreadable result for auth.signOut.");

  const char* expected_params[] = {
      R"({})",
      R"({"scopes":["s"],"audience":"aud"})",
      R"({})",
      R"({"account":"K"})",
      R"({"account":"K","accessToken":"at","accessTokenExpiresAtUnixMs":1,"refreshToken":"rt","refreshTokenExpiresAtUnixMs":2})",
  };
  for (std::size_t i = 0; i < std::size(expected_params); ++i)
    EXPECT_EQ(quarn_store::to_json_text(request(broker, i + 1)["params"]), expected_params[i]);
}

TEST_F(BrokerClient, ResponseLinesAreJudgedAsTheProtocolSays) {
  struct Case {
    const char* name;
    const char* raw;  // reply lines, {id} filled in
    std::optional<std::string> message;  // nothing: success
    qb::BrokerFailure failure;
    std::optional<std::int32_t> code;
  };
  const Case cases[] = {
      {"blank lines are skipped", R"(["", "\r", "{\"id\": {id}, \"result\": {\"signedOut\": true}}"])", std::nullopt,
       qb::BrokerFailure::Unreachable, std::nullopt},
      {"fractional id is truncated", R"(["{\"id\": {id}.7, \"result\": {\"signedOut\": true}}"])", std::nullopt,
       qb::BrokerFailure::Unreachable, std::nullopt},
      {"null error beside a result", R"(["{\"id\": {id}, \"error\": null, \"result\": {\"signedOut\": true}}"])",
       std::nullopt, qb::BrokerFailure::Unreachable, std::nullopt},
      {"error wins over result", R"(["{\"id\": {id}, \"error\": {\"code\": 5, \"message\": \"m\"}, \"result\": {}}"])",
       "m", qb::BrokerFailure::BrokerError, 5},
      {"refused client", R"(["{\"id\": {id}, \"error\": {\"code\": -32010, \"message\": \"go away\"}}"])",
       "The Vorna auth broker refused this application's code signature. It only serves signed Vorna applications. "
       "Do not retry.",
       qb::BrokerFailure::ClientRefused, -32010},
      {"code without message", R"(["{\"id\": {id}, \"error\": {\"code\": -32601}}"])",
       "The Vorna auth broker returned error -32601.", qb::BrokerFailure::BrokerError, -32601},
      {"empty error", R"(["{\"id\": {id}, \"error\": {}}"])", "The Vorna auth broker returned error unknown.",
       qb::BrokerFailure::BrokerError, std::nullopt},
      {"result not an object", R"(["{\"id\": {id}, \"result\": [1]}"])",
       "The Vorna auth broker sent a malformed result: every response in this contract is an object.",
       qb::BrokerFailure::ProtocolError, std::nullopt},
      {"neither member", R"(["{\"id\": {id}}"])",
       "The Vorna auth broker sent a response carrying neither a result nor an error.",
       qb::BrokerFailure::ProtocolError, std::nullopt},
      {"garbage is ignored until the time-out", R"(["not json", "{\"id\": 999, \"result\": {}}"])",
       "The Vorna auth broker did not answer auth.signOut within 2000 ms.", qb::BrokerFailure::Timeout, std::nullopt},
  };
  for (const auto& c : cases) {
    foundation_testing::TempDir dir;
    StandInBroker broker(dir.path(), std::string(R"({"methods": {"auth.signOut": [{"raw": )") + c.raw + "}]}}");
    // Room for the stand-in's handshake answer on a loaded machine.
    auto client = qb::broker_client_connect(broker.socket(), trusting(2000ms));
    ASSERT_TRUE(client.has_value()) << c.name;
    auto result = qb::broker_client_sign_out(*client, "K");
    if (!c.message) {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << (result ? "" : result.error().message);
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message, *c.message) << c.name;
    EXPECT_EQ(result.error().failure, c.failure) << c.name;
    EXPECT_EQ(result.error().error_code, c.code) << c.name;
  }
}

TEST_F(BrokerClient, ClosedConnectionFailsEveryWaiterAndLaterCalls) {
  StandInBroker broker(temp.path(), R"({"methods": {"auth.accounts": [{"silent": true}],
    "auth.signOut": [{"close": true}]}})");
  auto client = qb::broker_client_connect(broker.socket(), trusting(10s));
  ASSERT_TRUE(client.has_value());
  auto first = std::async(std::launch::async, [&] { return qb::broker_client_accounts(*client); });
  auto second = std::async(std::launch::async, [&] { return qb::broker_client_accounts(*client); });
  // Both requests wait for their answers before the closing one is sent.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (broker.requests().size() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(broker.requests().size(), 3u);
  auto closing = qb::broker_client_sign_out(*client, "K");
  const std::string closed = "The connection to the Vorna auth broker closed before it answered.";
  for (auto* result : {&closing}) {
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().message, closed);
  }
  for (auto* future : {&first, &second}) {
    auto result = future->get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().failure, qb::BrokerFailure::Unreachable);
    EXPECT_EQ(result.error().message, closed);
  }
  std::size_t before = broker.requests().size();
  auto later = qb::broker_client_accounts(*client);
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error(), closing.error());
  EXPECT_EQ(broker.requests().size(), before) << "a failed connection writes nothing more";
}

TEST_F(BrokerClient, EndlessResponseLineEndsTheConnectionInsteadOfGrowing) {
  StandInBroker broker(temp.path(), R"({"methods": {"auth.accounts": [{"flood": 3000000}]}})");
  auto client = qb::broker_client_connect(broker.socket(), trusting(20s));
  ASSERT_TRUE(client.has_value());
  auto result = qb::broker_client_accounts(*client);
  ASSERT_FALSE(result.has_value());
  // A reader without a cap would wait for the line to end and time out.
  EXPECT_EQ(result.error().failure, qb::BrokerFailure::ProtocolError) << result.error().message;
}

TEST_F(BrokerClient, RefusedPeerGetsNothing) {
  StandInBroker broker(temp.path(), "{}");
  auto client = qb::broker_client_connect(broker.socket(), qb::default_config());
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().failure, qb::BrokerFailure::BrokerUntrusted);
  EXPECT_EQ(client.error().message, qb::kNoVerifierMessage);
  // The refused connection is closed; once the broker has seen it end, every
  // line it was sent is logged.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (broker.ended_connections() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(broker.ended_connections(), 1u);
  EXPECT_TRUE(broker.requests().empty());
}

TEST_F(BrokerClient, NothingListening) {
  std::string path = (temp / "none.sock").string();
  auto client = qb::broker_client_connect(path, trusting());
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().failure, qb::BrokerFailure::Unreachable);
  EXPECT_EQ(client.error().message, "No Vorna auth broker is listening at " + path + ".");
  EXPECT_TRUE(client.error().cause.has_value());

  auto unresolved = qb::broker_client_connect_from_env(
      [](std::string_view) -> std::optional<std::string> { return std::nullopt; }, trusting());
  ASSERT_FALSE(unresolved.has_value());
  EXPECT_EQ(unresolved.error().failure, qb::BrokerFailure::AddressUnresolved);
  EXPECT_TRUE(unresolved.error().message.starts_with("Cannot locate the Vorna auth broker"));
}

TEST_F(BrokerClient, ListenerThatNeverAcceptsStillConnectsAndTimesOutTheHello) {
  // A socket that listens but never answers: the hello waits for its time-out.
  std::string path = (temp / "mute.sock").string();
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  auto client = qb::broker_client_connect(path, trusting(250ms));
  ::close(fd);
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().failure, qb::BrokerFailure::Timeout);
  EXPECT_EQ(client.error().message, "The Vorna auth broker did not answer auth.hello within 250 ms.");
}
