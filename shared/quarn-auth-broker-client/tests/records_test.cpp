#include <gtest/gtest.h>

#include "quarn_auth_broker_client/client.hpp"

namespace qb = quarn_auth_broker_client;

namespace {

qb::Environment env_of(std::vector<std::pair<std::string, std::string>> values) {
  return [values](std::string_view name) -> std::optional<std::string> {
    for (const auto& [k, v] : values)
      if (k == name) return v;
    return std::nullopt;
  };
}

}  // namespace

TEST(BrokerLocation, SocketPathTable) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string expected;  // the path, or the start of the failure
    bool ok;
  };
  const std::string slot_error = "VELTRANE_ENV_SLOT must be an integer between 0 and 20";
  const std::string home_error = "Cannot locate the Vorna auth broker: no home directory is set";
  std::vector<Case> cases = {
      {{{"VORNA_AUTH_SOCKET", "  /tmp/b.sock \t"}}, "/tmp/b.sock", true},
      {{{"VORNA_AUTH_SOCKET", "   "}, {"HOME", "/home/u"}}, "/home/u/.vorna/run/auth-broker.sock", true},
      {{{"XDG_RUNTIME_DIR", "/run/user/1000/"}}, "/run/user/1000/vorna/auth-broker.sock", true},
      {{{"XDG_RUNTIME_DIR", "/"}}, "/vorna/auth-broker.sock", true},
      {{{"XDG_RUNTIME_DIR", "run/user"}, {"HOME", "/home/u//"}}, "/home/u/.vorna/run/auth-broker.sock", true},
      {{{"VELTRANE_ENV_SLOT", "20"}, {"HOME", "/h"}}, "/h/.vorna/run/auth-broker-slot-20.sock", true},
      {{{"VELTRANE_ENV_SLOT", " 5 "}, {"HOME", "/h"}}, "/h/.vorna/run/auth-broker-slot-5.sock", true},
      {{{"VELTRANE_ENV_SLOT", "007"}, {"HOME", "/h"}}, "/h/.vorna/run/auth-broker-slot-7.sock", true},
      {{}, home_error, false},
      {{{"VELTRANE_ENV_SLOT", "x"}}, slot_error, false},
  };
  for (const char* bad : {"21", "-1", "+3", "3a", "99999999999"})
    cases.push_back({{{"VELTRANE_ENV_SLOT", bad}, {"HOME", "/h"}}, slot_error, false});
  // "/" + 79 characters + "/vorna/auth-broker.sock" (23) = 103 bytes.
  std::string dir103 = "/" + std::string(79, 'd');
  cases.push_back({{{"XDG_RUNTIME_DIR", dir103}}, dir103 + "/vorna/auth-broker.sock", true});
  cases.push_back({{{"XDG_RUNTIME_DIR", dir103 + "e"}},
                   "The Vorna auth broker socket path is 104 bytes, above the 103-byte limit", false});
  for (const auto& c : cases) {
    auto path = qb::resolve_socket_path(env_of(c.env));
    ASSERT_EQ(path.has_value(), c.ok) << c.expected;
    if (c.ok) EXPECT_EQ(*path, c.expected);
    else EXPECT_TRUE(path.error().starts_with(c.expected)) << path.error();
  }
}

TEST(BrokerAdvice, InstallMethodTable) {
  struct Case {
    std::optional<std::string> method;
    std::optional<std::string> channel;
    qb::UpgradeRoute route;
    std::optional<std::string> command;
  };
  const Case cases[] = {
      {" apt ", std::nullopt, qb::UpgradeRoute::PackageManager, "sudo apt update && sudo apt upgrade vorna-cli"},
      {"rpm", std::nullopt, qb::UpgradeRoute::PackageManager, "sudo dnf upgrade vorna-cli"},
      {"homebrew", std::nullopt, qb::UpgradeRoute::PackageManager, "brew upgrade vorna-cli"},
      {"npm", "beta", qb::UpgradeRoute::PackageManager, "npm i -g @vorna/cli@beta"},
      {"npm", "stable", qb::UpgradeRoute::PackageManager, "npm i -g @vorna/cli@latest"},
      {"Homebrew", std::nullopt, qb::UpgradeRoute::SelfUpgrade, "vorna upgrade"},
      {"   ", std::nullopt, qb::UpgradeRoute::Unknown, std::nullopt},
      {std::nullopt, std::nullopt, qb::UpgradeRoute::Unknown, std::nullopt},
  };
  for (const auto& c : cases) {
    auto advice = qb::cli_too_old_message(c.method, c.channel);
    EXPECT_EQ(advice.route, c.route) << c.method.value_or("absent");
    EXPECT_EQ(advice.command, c.command);
  }
  EXPECT_EQ(qb::cli_too_old_message("apt", std::nullopt).message,
            "The installed Vorna CLI is too old to serve this application. It was installed by apt, which owns updates "
            "for it, so it cannot update itself. Run: sudo apt update && sudo apt upgrade vorna-cli");
  EXPECT_EQ(qb::cli_too_old_message(std::nullopt, std::nullopt).message.size(), 176u);
}

TEST(BrokerRecords, DecodersFollowTheRecordRules) {
  struct Case {
    const char* json;
    bool ok;
  };
  const Case accounts[] = {
      {R"({"accounts": []})", true},
      {R"({"accounts": [{"account": "a", "isActive": true, "name": null, "extra": [1, {"x": 2}]}]})", true},
      {R"({"accounts": [["a", null, false, "n"]]})", true},
      {R"({"accounts": [["a", null]]})", false},
      {R"({"accounts": [["a", null, true, 1, 2, 3, 4, 5, 6]]})", false},
      {R"({"accounts": [{"account": "a"}]})", false},
      {R"({"accounts": [{"account": null, "isActive": true}]})", false},
      {R"({})", false},
  };
  for (const auto& c : accounts) EXPECT_EQ(qb::decode_accounts(c.json).has_value(), c.ok) << c.json;

  auto positional = qb::decode_accounts(R"({"accounts": [["a", "A", true, "n", "e"]]})");
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(positional->accounts[0].email, std::optional<std::string>("e"));
  EXPECT_TRUE(positional->accounts[0].isActive);

  const Case tokens[] = {
      {R"({"accessToken": "t", "expiresAtUnixMs": 9223372036854775807, "scopes": []})", true},
      {R"({"accessToken": "t", "expiresAtUnixMs": 9223372036854775808, "scopes": []})", false},
      {R"({"accessToken": "t", "expiresAtUnixMs": 1.5, "scopes": []})", false},
      {R"({"accessToken": "t", "expiresAtUnixMs": 1, "scopes": [1]})", false},
  };
  for (const auto& c : tokens) EXPECT_EQ(qb::decode_token(c.json).has_value(), c.ok) << c.json;

  auto repeated = qb::decode_sign_out(R"({"signedOut": "no", "signedOut": true})");
  ASSERT_TRUE(repeated.has_value()) << "a repeated key keeps its last value";
  EXPECT_TRUE(repeated->signedOut);

  auto missing = qb::decode_hello(R"({"contract": "1", "contractMax": "1.0.0"})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("contractMin"), std::string::npos) << "first missing in table order";
}

TEST(BrokerErrors, DebugTextForm) {
  qb::BrokerClientError error = qb::make_error(qb::BrokerFailure::ContractMismatch, "say \"hi\"\\\n");
  error.error_code = -32011;
  error.upgrade_advice = qb::BrokerUpgradeAdvice{qb::UpgradeRoute::SelfUpgrade, "vorna upgrade", "m"};
  EXPECT_EQ(qb::debug_text(error),
            R"(BrokerClientError { failure: ContractMismatch, message: "say \"hi\"\\\n", error_code: Some(-32011), )"
            R"(upgrade_advice: Some(BrokerUpgradeAdvice { route: SelfUpgrade, command: Some("vorna upgrade"), )"
            R"(message: "m" }), cause: None })");
  EXPECT_EQ(error.text(), "say \"hi\"\\\n");
}
