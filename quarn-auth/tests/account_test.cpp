#include <cstdlib>

#include <gtest/gtest.h>

#include "quarn_auth/account.hpp"
#include "quarn_net/gateway.hpp"
#include "quarn_net/seam.hpp"
#include "foundation_testing/child_process.hpp"
#include "quarn_testing/http_server.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace fs = std::filesystem;
using foundation_testing::TempDirTest;

namespace {

// Each case runs in its own process, so pointing the configuration
// directory at the test's folder is safe.
class ActiveAccount : public TempDirTest {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
    ::unsetenv("VELTRANE_ENV_SLOT");
  }
  fs::path config() const { return temp / "vornaquarn"; }
  fs::path db() const { return config() / "accounts.db"; }

  // The other program's writes, through the sqlite3 command.
  void other_program(const std::string& sql) {
    auto result = foundation_testing::run_child({.argv = {"sqlite3", db().string()}, .stdin_data = sql});
    ASSERT_TRUE(result.exited_with(0)) << result.err;
  }
  void fresh_directory() {
    auto conn = quarn_auth::open_account_directory();
    ASSERT_TRUE(conn.has_value()) << conn.error().text();
  }
};

}  // namespace

TEST_F(ActiveAccount, FollowsOwnPointerThenTheSharedOne) {
  struct Case {
    const char* name;
    const char* pointers;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"own tombstone wins over shared", "('quarn', NULL), ('__shared__', 'K')", std::nullopt},
      {"no own row follows shared", "('__shared__', 'K')", "K"},
      {"own pointer without a row", "('quarn', 'nobody'), ('__shared__', 'K')", std::nullopt},
      {"own pointer", "('quarn', 'L'), ('__shared__', 'K')", "L"},
      {"shared tombstone", "('__shared__', NULL)", std::nullopt},
      {"no pointer at all", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove_all(config());
    fresh_directory();
    other_program("INSERT INTO accounts (foreign_key, name, email, primary_org, compliance_key) VALUES "
                  "('K', 'Kay', 'k@x', 'o', 'ck'), ('L', 'Ell', 'l@x', '', '');");
    if (c.pointers) other_program(std::string("INSERT INTO active_account VALUES ") + c.pointers + ";");
    auto account = quarn_auth::active_account();
    EXPECT_EQ(account ? std::optional(account->foreign_key) : std::nullopt, c.expected) << c.name;
  }
  auto account = quarn_auth::active_account();  // the last case left no pointer
  EXPECT_FALSE(account.has_value());
}

TEST_F(ActiveAccount, CopiesTheRowAndTheComplianceKeyOnlyWhenSet) {
  fresh_directory();
  other_program("INSERT INTO accounts VALUES ('K', 'Kay', 'k@x', 'org', '', '2020', 1, 5), "
                "('L', 'Ell', 'l@x', '', 'ck-l', '', 0, 5);"
                "INSERT INTO active_account VALUES ('quarn', 'K');");
  auto account = quarn_auth::active_account();
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(*account, (quarn_auth::ActiveAccount{"K", "Kay", "k@x", "org", true}));
  EXPECT_FALSE(quarn_auth::active_compliance_key().has_value());
  other_program("UPDATE active_account SET foreign_key = 'L' WHERE consumer = 'quarn';");
  EXPECT_EQ(quarn_auth::active_compliance_key(), std::optional<std::string>("ck-l"));
}

TEST_F(ActiveAccount, MissingDirectoryIsSignedOutAndCreatesNothing) {
  EXPECT_FALSE(quarn_auth::active_account().has_value());
  EXPECT_FALSE(quarn_auth::active_compliance_key().has_value());
  EXPECT_FALSE(fs::exists(db()));
  auto ro = quarn_auth::open_account_directory_read_only();
  ASSERT_TRUE(ro.has_value());
  EXPECT_FALSE(ro->has_value());
}

TEST_F(ActiveAccount, DeletingARowLeavesThePointers) {
  fresh_directory();
  other_program("INSERT INTO accounts (foreign_key) VALUES ('K'); INSERT INTO active_account VALUES ('quarn', 'K');");
  auto conn = quarn_auth::open_account_directory();
  ASSERT_TRUE(conn.has_value());
  ASSERT_TRUE(quarn_auth::delete_account_row(*conn, "K").has_value());
  EXPECT_FALSE(quarn_auth::active_account().has_value());
  auto pointer = quarn_accounts::active_pointer(*conn, "quarn");
  ASSERT_TRUE(pointer.has_value());
  EXPECT_EQ(*pointer, quarn_accounts::ActivePointer::selected("K"));
}

TEST_F(ActiveAccount, UnknownConfigurationDirectoryIsAnError) {
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  EXPECT_FALSE(quarn_auth::active_account().has_value());
  auto conn = quarn_auth::open_account_directory();
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().kind, quarn_auth::AuthErrorKind::ConfigDir);
}

TEST(CloudAvatar, OneGatewayRequestAndTheAvatarMember) {
  quarn_testing::HttpTestServer server;
  static std::string base;
  base = server.url("/gw/");
  quarn_net::seam::install({.gateway_base = []() -> std::expected<std::string, std::string> { return base; },
                            .gateway_token = []() -> std::expected<std::string, std::string> { return "gt"; }});
  using Kind = quarn_auth::CloudAvatarError::Kind;
  struct Case {
    const char* name;
    std::string id;
    int status;
    std::string body;
    std::expected<std::optional<std::string>, Kind> expected;
    std::string path;  // the request's path; empty when none is sent
  };
  const Case cases[] = {
      {"trimmed", "K+1", 200, R"({"avatar":"  https://cdn.test/a.png \n"})", "https://cdn.test/a.png",
       "/gw/api/vorna/account/v1/users/K%2B1"},
      {"blank", "K", 200, R"({"avatar":"   "})", std::optional<std::string>{}, "/gw/api/vorna/account/v1/users/K"},
      {"missing", "K", 200, R"({"name":"Ann"})", std::optional<std::string>{}, "/gw/api/vorna/account/v1/users/K"},
      {"not a string", "K", 200, R"({"avatar":7})", std::optional<std::string>{}, "/gw/api/vorna/account/v1/users/K"},
      {"not an object", "K", 200, "[1]", std::unexpected(Kind::NotAnObject), "/gw/api/vorna/account/v1/users/K"},
      {"not JSON", "K", 200, "<html>", std::unexpected(Kind::InvalidBody), "/gw/api/vorna/account/v1/users/K"},
      {"refused", "K", 401, "", std::unexpected(Kind::Gateway), "/gw/api/vorna/account/v1/users/K"},
      {"dot dot", "..", 200, "{}", std::unexpected(Kind::InvalidId), ""},
      {"slash", "a/b", 200, "{}", std::unexpected(Kind::InvalidId), ""},
  };
  for (const auto& c : cases) {
    server.fallback([&](const quarn_testing::HttpRequest&) { return quarn_testing::HttpResponse{c.status, {}, c.body}; });
    auto before = server.requests().size();
    auto avatar = quarn_auth::fetch_cloud_avatar(c.id);
    if (c.expected) {
      ASSERT_TRUE(avatar.has_value()) << c.name << ": " << avatar.error().message;
      EXPECT_EQ(*avatar, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(avatar.has_value()) << c.name;
      EXPECT_EQ(avatar.error().kind, c.expected.error()) << c.name;
    }
    auto requests = server.requests();
    if (c.path.empty()) {
      EXPECT_EQ(requests.size(), before) << c.name << ": nothing is sent for an id that is not a path segment";
      continue;
    }
    ASSERT_EQ(requests.size(), before + 1) << c.name;
    EXPECT_EQ(requests.back().path, c.path) << c.name;
    EXPECT_EQ(requests.back().header("Authorization"), std::optional<std::string>("Bearer gt")) << c.name;
  }
  auto invalid = quarn_auth::fetch_cloud_avatar("..");
  EXPECT_EQ(invalid.error().message, "the account id is not a valid path segment");
  server.fallback([](const quarn_testing::HttpRequest&) { return quarn_testing::HttpResponse{404}; });
  auto refused = quarn_auth::fetch_cloud_avatar("K");
  ASSERT_TRUE(refused.error().gateway.has_value());
  EXPECT_EQ(refused.error().gateway->status, 404);
  EXPECT_EQ(refused.error().message, "the gateway returned HTTP 404 for GET " + server.url("/gw/api/vorna/account/v1/users/K"));
}
