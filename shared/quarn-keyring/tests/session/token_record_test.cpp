#include <gtest/gtest.h>

#include "quarn_keyring/keyring.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"
#include "foundation_testing/child_process.hpp"
#include "quarn_token_store/token_store.hpp"

namespace {

// The access the session code builds over the credential store.
quarn_token_store::CredentialStoreAccess keyring_access() {
  return {
      .probe = [] { return quarn_keyring::probe_store("vorna"); },
      .write = [](std::string_view service, std::string_view account,
                  std::string_view secret) -> std::expected<void, std::string> {
        auto written = quarn_keyring::write_secret(service, account, secret);
        if (!written) return std::unexpected(written.error().message);
        return {};
      },
      .read = [](std::string_view service,
                 std::string_view account) -> std::expected<std::optional<std::string>, std::string> {
        auto value = quarn_keyring::read_secret(service, account);
        if (!value) return std::unexpected(value.error().message);
        return std::move(*value);
      },
  };
}

TEST(TokenRecord, StoredVerifiedAndSeenByTheOtherProgram) {
  std::string record = quarn_token_store::token_record_json("access \xC3\xA9", 1718000000000.0, "refresh",
                                                            1720592000000.0, "family", 2);
  std::vector<quarn_token_store::StoreLine> lines;
  std::vector<std::uint64_t> slept;
  ASSERT_TRUE(quarn_token_store::store_verified(keyring_access(), "vorna", "auth-tokens:user-1", record, false,
                                                [&](std::uint64_t ms) { slept.push_back(ms); }, lines));
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(slept.empty());

  auto other = foundation_testing::run_child(
      {.argv = {"secret-tool", "lookup", "service", "vorna", "username", "auth-tokens:user-1"},
       .deadline = std::chrono::seconds(10)});
  ASSERT_TRUE(other.exited_with(0)) << other.err;
  EXPECT_EQ(other.out, record);
  auto read = quarn_token_store::read_token_record(*quarn_store::parse_json(other.out));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (quarn_token_store::TokenRecord{"access \xC3\xA9", 1718000000000, "refresh", 1720592000000,
                                                   "family", 2}));

  // Signing out removes it for both programs.
  EXPECT_EQ(quarn_keyring::delete_secret("vorna", "auth-tokens:user-1").value(), true);
  EXPECT_FALSE(foundation_testing::run_child({.argv = {"secret-tool", "lookup", "service", "vorna", "username",
                                                  "auth-tokens:user-1"},
                                         .deadline = std::chrono::seconds(10)})
                   .exited_with(0));
}

}  // namespace
