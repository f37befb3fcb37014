#include <gtest/gtest.h>

#include <map>

#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_token_store/token_store.hpp"

namespace {

using namespace quarn_token_store;

TEST(TokenRecordText, MembersInOrder) {
  EXPECT_EQ(token_record_json("acc", 1718000000000.0, "ref", 1720592000000.0, "fam-1", 7),
            R"({"accessToken":"acc","accessTokenExpiration":1718000000000,"refreshToken":"ref",)"
            R"("refreshTokenExpiration":1720592000000,"refreshTokenFamilyId":"fam-1","refreshTokenGeneration":7})");
  EXPECT_EQ(token_record_json("", 0, "", -0.0, std::nullopt, std::nullopt),
            R"({"accessToken":"","accessTokenExpiration":0,"refreshToken":"","refreshTokenExpiration":-0})");
  EXPECT_EQ(token_record_json("a", 1e21, "r", 1.5e-7, std::nullopt, -5),
            R"({"accessToken":"a","accessTokenExpiration":1E+21,"refreshToken":"r","refreshTokenExpiration":1.5E-07,)"
            R"("refreshTokenGeneration":-5})");
}

TEST(TokenRecordText, StringsArePureAscii) {
  auto text = token_record_json("a\"b&c'd+e<f>g`h\\i/j\x7f\n\xC3\xA9\xF0\x9F\x98\x80", 1, "r", 1, std::nullopt,
                                std::nullopt);
  EXPECT_EQ(text.substr(0, text.find(',')),
            R"({"accessToken":"a\u0022b\u0026c\u0027d\u002Be\u003Cf\u003Eg\u0060h\\i/j\u007F\n\u00E9\uD83D\uDE00")");
  // It reads back as the same text.
  auto record = read_token_record(*quarn_store::parse_json(text));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->accessToken, "a\"b&c'd+e<f>g`h\\i/j\x7f\n\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(ReadTokenRecord, Members) {
  struct Case {
    const char* document;
    std::optional<TokenRecord> expected;
  };
  const std::int64_t max = INT64_MAX, min = INT64_MIN;
  const Case cases[] = {
      {R"({"accessToken":"a","accessTokenExpiration":1718000000000,"refreshToken":"r","refreshTokenExpiration":5,
          "refreshTokenFamilyId":"f","refreshTokenGeneration":3,"userInfo":{"foreignKey":"u"},"vornaToken":"x"})",
       TokenRecord{"a", 1718000000000, "r", 5, "f", 3}},
      {R"({"accessToken":"a","accessTokenExpiration":1.9})", TokenRecord{"a", 1}},
      {R"({"accessToken":"a","accessTokenExpiration":-1.9})", TokenRecord{"a", -1}},
      {R"({"accessToken":"a","accessTokenExpiration":1e300})", TokenRecord{"a", max}},
      {R"({"accessToken":"a","accessTokenExpiration":-1e300})", TokenRecord{"a", min}},
      {R"({"accessToken":"a","accessTokenExpiration":"5"})", TokenRecord{"a", 0}},
      {R"({"accessToken":"a","accessTokenExpiration":18446744073709551615})", TokenRecord{"a", max}},
      {R"({"accessToken":"a","refreshTokenExpiration":99})", TokenRecord{"a", 0}},
      {R"({"accessToken":"a","refreshToken":null,"refreshTokenExpiration":99})", TokenRecord{"a", 0}},
      {R"({"accessToken":"a","refreshToken":"r"})", TokenRecord{"a", 0, "r", 0}},
      {R"({"accessToken":"a","refreshTokenGeneration":3.0})", TokenRecord{"a"}},
      {R"({"accessToken":"a","refreshTokenGeneration":3e0})", TokenRecord{"a"}},
      {R"({"accessToken":"a","refreshTokenGeneration":18446744073709551615})", TokenRecord{"a"}},
      {R"({"accessToken":"a","refreshTokenGeneration":9223372036854775807})",
       TokenRecord{"a", 0, std::nullopt, 0, std::nullopt, max}},
      {R"({"accessToken":"a","refreshTokenGeneration":-5})", TokenRecord{"a", 0, std::nullopt, 0, std::nullopt, -5}},
      {R"({"accessToken":"a","refreshTokenGeneration":"5","refreshTokenFamilyId":5})", TokenRecord{"a"}},
      {R"({"accessToken":"","accessTokenExpiration":0})", TokenRecord{""}},
      {R"({"accessToken":null,"accessTokenExpiration":1,"refreshToken":"r"})", std::nullopt},
      {R"({"accessTokenExpiration":1})", std::nullopt},
      {R"({"accessToken":5})", std::nullopt},
      {R"(["accessToken"])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_token_record(*quarn_store::parse_json(c.document)), c.expected) << c.document;
}

// A credential store that answers from a script of read-backs.
struct ScriptedStore {
  std::optional<std::string> write_error;
  bool probe_answers = true;
  std::vector<std::expected<std::optional<std::string>, std::string>> reads;
  std::size_t next_read = 0;
  std::vector<std::uint64_t> slept;

  CredentialStoreAccess access() {
    return {
        .probe = [this] { return probe_answers; },
        .write = [this](std::string_view, std::string_view, std::string_view) -> std::expected<void, std::string> {
          if (write_error) return std::unexpected(*write_error);
          return {};
        },
        .read = [this](std::string_view, std::string_view) { return reads.at(next_read++); },
    };
  }
  MillisecondSleeper sleeper() {
    return [this](std::uint64_t ms) { slept.push_back(ms); };
  }
};

using Read = std::expected<std::optional<std::string>, std::string>;
const Read value = std::optional<std::string>("record");
const Read nothing = std::optional<std::string>();
const Read different = std::optional<std::string>("other");

TEST(StoreVerified, Outcomes) {
  const std::string entry = "service=vorna account=auth-tokens:u";
  struct Case {
    std::vector<Read> reads;
    bool stored;
    std::vector<std::uint64_t> slept;
    std::vector<StoreLine> lines;
  };
  const std::vector<Case> cases = {
      {{value}, true, {}, {}},
      {{nothing, value}, true, {50},
       {{"Keyring set verification recovered: " + entry + " (confirmed on attempt 2 of 3 after read back nothing)", false}}},
      {{nothing, different, value}, true, {50, 150},
       {{"Keyring set verification recovered: " + entry +
             " (confirmed on attempt 3 of 3 after read back nothing, then read back a different value)",
         false}}},
      {{nothing, nothing, value}, true, {50, 150},
       {{"Keyring set verification recovered: " + entry + " (confirmed on attempt 3 of 3 after read back nothing)", false}}},
      {{std::unexpected("boom"), std::unexpected("bang"), value}, true, {50, 150},
       {{"Keyring set verification recovered: " + entry + " (confirmed on attempt 3 of 3 after read back threw)", false}}},
      {{nothing, nothing, nothing}, false, {50, 150},
       {{"Keyring set verification failed: " + entry + " (write reported success but read back nothing)", true}}},
      {{std::unexpected("boom"), nothing, nothing}, false, {50, 150},
       {{"Keyring set verification failed: " + entry +
             " (write reported success but read back threw boom on attempt 1, then read back nothing on attempt 3 of 3)",
         true}}},
      {{std::unexpected("boom"), nothing, std::unexpected("boom")}, false, {50, 150},
       {{"Keyring set verification failed: " + entry + " (write reported success but read back threw boom)", true}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ScriptedStore store;
    store.reads = cases[i].reads;
    std::vector<StoreLine> lines;
    EXPECT_EQ(store_verified(store.access(), "vorna", "auth-tokens:u", "record", false, store.sleeper(), lines),
              cases[i].stored)
        << i;
    EXPECT_EQ(store.slept, cases[i].slept) << i;
    EXPECT_EQ(lines, cases[i].lines) << i;
  }
}

TEST(StoreVerified, WriteFailuresAndSkippedVerification) {
  ScriptedStore store;
  store.write_error = "the Linux keyring (Secret Service) rejected the write: locked";
  store.probe_answers = false;
  std::vector<StoreLine> lines;
  EXPECT_FALSE(store_verified(store.access(), "vorna", "auth-tokens:u", "record", false, store.sleeper(), lines));
  EXPECT_EQ(lines, (std::vector<StoreLine>{
                       {"Keyring set failed: service=vorna account=auth-tokens:u the Linux keyring (Secret Service) "
                        "rejected the write: locked (keyring unavailable)",
                        false}}));

  // The probe answers: the same line, as a warning, without the suffix.
  store.probe_answers = true;
  lines.clear();
  EXPECT_FALSE(store_verified(store.access(), "vorna", "a", "record", false, store.sleeper(), lines));
  EXPECT_EQ(lines.at(0).text,
            "Keyring set failed: service=vorna account=a the Linux keyring (Secret Service) rejected the write: locked");
  EXPECT_TRUE(lines.at(0).warning);

  ScriptedStore skipping;
  lines.clear();
  EXPECT_TRUE(store_verified(skipping.access(), "vorna", "a", "record", true, skipping.sleeper(), lines));
  EXPECT_EQ(skipping.next_read, 0u);
  EXPECT_TRUE(lines.empty());
}

TEST(StripLegacyTokenMembers, RemovesOnlyTheLegacyMembers) {
  EXPECT_EQ(strip_legacy_token_members(
                R"({ "vornaToken": "old", "accessToken": "a", "vornaTokenExpiration": 5, "refreshToken": "r", "n": 1.50 })"),
            R"({"accessToken":"a","refreshToken":"r","n":1.5})");
  EXPECT_EQ(strip_legacy_token_members(R"({"b":1,"a":"\u00e9"})"), "{\"b\":1,\"a\":\"\xC3\xA9\"}");
  for (const char* unchanged : {R"(["vornaToken"])", "not json", "", R"("text")"}) {
    EXPECT_EQ(strip_legacy_token_members(unchanged), unchanged);
  }
}

TEST(RequestBodies, Texts) {
  EXPECT_EQ(refresh_request_body("r<1>\xC3\xA9"), R"({"grant_type":"refresh_token","refresh_token":"r\u003C1\u003E\u00E9"})");
  EXPECT_EQ(token_exchange_body("t\"\xC3\xA9"), "{\"token\":\"t\\\"\xC3\xA9\"}");
}

}  // namespace
