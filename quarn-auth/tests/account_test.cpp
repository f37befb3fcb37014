#include <cstdlib>

#include <gtest/gtest.h>

#include "quarn_auth/account.hpp"
#include "quarn_testing/child_process.hpp"
#include "quarn_testing/temp_dir.hpp"

namespace fs = std::filesystem;
using quarn_testing::TempDirTest;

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
    auto result = quarn_testing::run_child({.argv = {"sqlite3", db().string()}, .stdin_data = sql});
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
