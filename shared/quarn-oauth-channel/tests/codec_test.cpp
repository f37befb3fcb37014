#include <gtest/gtest.h>

#include "foundation/base64.hpp"
#include "quarn_oauth_channel/codec.hpp"
#include "quarn_store/json_library.hpp"

namespace qo = quarn_oauth_channel;
using qo::FormStyle;

TEST(OauthCodec, ComplianceKeyIsPaddedBase64OfTheDigest) {
  // SHA-256("abc") in standard base64.
  EXPECT_EQ(qo::compliance_key("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  for (const char* key : {"", "K", "a-much-longer-foreign-key-0123456789"}) {
    auto ck = qo::compliance_key(key);
    EXPECT_EQ(ck.size(), 44u);
    EXPECT_TRUE(ck.ends_with("=") && !ck.ends_with("=="));
  }
  // The PKCE challenge of the RFC 7636 example verifier.
  EXPECT_EQ(foundation::base64url_encode(qo::codec::sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(OauthCodec, FormEncodingAndDecoding) {
  EXPECT_EQ(qo::codec::encode_form({{"a b", "a b&c"}, {"", "x"}, {"k", "é*~"}}, FormStyle::Form),
            "a+b=a+b%26c&=x&k=%C3%A9*%7E");
  EXPECT_EQ(qo::codec::encode_component("a b~*", FormStyle::Uri), "a+b~%2A");
  struct Case {
    const char* in;
    const char* out;
  };
  for (const auto& c : {Case{"a%2Bb+c", "a+b c"}, Case{"%zz%4", "%zz%4"}, Case{"%e9", "\xEF\xBF\xBD"},
                        Case{"%C3%A9", "é"}}) {
    EXPECT_EQ(qo::codec::decode_component(c.in, FormStyle::Form), c.out) << c.in;
  }
}

TEST(OauthCodec, TokenAndProfileReaders) {
  struct Case {
    const char* body;
    std::optional<qo::ChannelErrorKind> error;
    const char* expires_in;
  };
  const Case cases[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600})", std::nullopt, "3600"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":"3600"})", std::nullopt, "3600"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":true})", std::nullopt, ""},
      {R"({"access_token":"a","refresh_token":""})", qo::ChannelErrorKind::InvalidTokenResponse, ""},
      {"  ", qo::ChannelErrorKind::InvalidTokenResponse, ""},
      {"<html>", qo::ChannelErrorKind::TokenExchangeFailed, ""},
      {"[1]", qo::ChannelErrorKind::InvalidTokenResponse, ""},
  };
  for (const auto& c : cases) {
    auto response = qo::codec::read_token_response(c.body);
    if (c.error) {
      ASSERT_FALSE(response.has_value()) << c.body;
      EXPECT_EQ(response.error().kind, *c.error) << c.body;
    } else {
      ASSERT_TRUE(response.has_value()) << c.body;
      EXPECT_EQ(response->expires_in, c.expires_in);
    }
  }
  auto profile = qo::codec::read_user_record(R"({"foreign_key":"K","name":7,"email":"e"})");
  ASSERT_TRUE(profile.has_value());
  EXPECT_EQ(profile->name, "");
  EXPECT_EQ(profile->email, "e");
  for (const char* bad : {R"({"foreign_key":""})", R"({"foreign_key":5})", "{}", "x", ""})
    EXPECT_FALSE(qo::codec::read_user_record(bad).has_value()) << bad;
}

TEST(OauthCodec, EncodingStylesSideBySide) {
  struct Case {
    const char* in;
    const char* form;
    const char* uri;
    const char* percent;
  };
  const Case cases[] = {
      {"a b*~", "a+b*%7E", "a+b%2A~", "a%20b%2A~"},
      {"é", "%C3%A9", "%C3%A9", "%C3%A9"},
      {"a b/c", "a+b%2Fc", "a+b%2Fc", "a%20b%2Fc"},
      {"100%+x", "100%25%2Bx", "100%25%2Bx", "100%25%2Bx"},
      {"-._", "-._", "-._", "-._"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qo::codec::encode_component(c.in, FormStyle::Form), c.form) << c.in;
    EXPECT_EQ(qo::codec::encode_component(c.in, FormStyle::Uri), c.uri) << c.in;
    EXPECT_EQ(qo::codec::percent_encode(c.in), c.percent) << c.in;
  }
  EXPECT_EQ(qo::codec::encode_form({{"client_id", "x"}, {"state", "y z"}}, FormStyle::Form), "client_id=x&state=y+z");
  EXPECT_EQ(qo::codec::encode_form({}, FormStyle::Uri), "");
}

TEST(OauthCodec, DecodingInBothStyles) {
  struct Case {
    const char* in;
    const char* form;
    const char* uri;
  };
  const Case cases[] = {
      {"a+b%2B%4", "a b+%4", "a b+%4"},
      {"%zz", "%zz", "%zz"},
      {"%C3", "\xEF\xBF\xBD", "%C3"},
      {"%C3%A9%FF", "é\xEF\xBF\xBD", "é%FF"},
      {"%e9%41", "\xEF\xBF\xBD" "A", "%e9A"},
      // An overlong form and a lone surrogate are not text: kept as escapes.
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD", "%C0%AF"},
      {"%ED%A0%80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx", "%ED%A0%80x"},
      // A character split between two runs does not join up.
      {"%E2%82x%AC", "\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD", "%E2%82x%AC"},
      {"%F0%9F%98%80%", "\xF0\x9F\x98\x80%", "\xF0\x9F\x98\x80%"},
      {"%41%", "A%", "A%"},
      {"ü+", "ü ", "ü "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qo::codec::decode_component(c.in, FormStyle::Form), c.form) << c.in;
    EXPECT_EQ(qo::codec::decode_component(c.in, FormStyle::Uri), c.uri) << c.in;
  }
  // Without the plus rule: a plus stays a plus.
  EXPECT_EQ(qo::codec::decode_keeping_escapes("a+%2B%FF%C3%A9"), "a++%FFé");
}

TEST(OauthCodec, ChannelIdFromTheCreationAnswer) {
  struct Case {
    std::uint16_t status;
    const char* body;
    std::optional<std::string> id;
    qo::ChannelErrorKind error = qo::ChannelErrorKind::InvalidChannelResponse;
  };
  const Case cases[] = {
      {201, R"({"Id":7,"id":"abc"})", "abc"},
      {200, R"({"Id":"A","id":"B","channelId":"C"})", "A"},
      {299, R"({"channelId":"c-1"})", "c-1"},
      {200, R"({"channelId":""})", std::nullopt},
      {200, R"({"Id":"","id":"abc"})", std::nullopt},
      {200, R"({"Id":null,"channelId":["x"]})", std::nullopt},
      {200, R"(["abc"])", std::nullopt},
      {200, "not json", std::nullopt},
      {200, "", std::nullopt},
      {404, R"({"id":"abc"})", std::nullopt, qo::ChannelErrorKind::ChannelCreationFailed},
      {199, R"({"id":"abc"})", std::nullopt, qo::ChannelErrorKind::ChannelCreationFailed},
      {300, R"({"id":"abc"})", std::nullopt, qo::ChannelErrorKind::ChannelCreationFailed},
  };
  for (const auto& c : cases) {
    auto id = qo::codec::read_channel_id(c.status, c.body);
    if (c.id) {
      ASSERT_TRUE(id.has_value()) << c.body;
      EXPECT_EQ(*id, *c.id);
    } else {
      ASSERT_FALSE(id.has_value()) << c.status << " " << c.body;
      EXPECT_EQ(id.error().kind, c.error) << c.status << " " << c.body;
    }
  }
}

TEST(OauthCodec, ResponseOfAPolledChannel) {
  struct Case {
    const char* document;
    std::optional<std::string> response;
  };
  const Case cases[] = {
      {R"({"channel":{"Response":"?code=c&state=s"}})", "?code=c&state=s"},
      {R"({"channel":{"Response":7,"response":" r "}})", " r "},
      {R"({"channel":{"Response":"  "},"response":"x"})", "x"},
      {R"({"channel":{"Response":"\u3000"},"Response":"y"})", "y"},
      {R"({"Response":" ","response":"x"})", std::nullopt},
      {R"({"channel":"x"})", std::nullopt},
      {R"({"channel":{}})", std::nullopt},
      {R"({"response":"unauthorized"})", "unauthorized"},
      {R"([])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto document = quarn_store::parse_json(c.document);
    ASSERT_TRUE(document.has_value()) << c.document;
    EXPECT_EQ(qo::codec::read_channel_response(*document), c.response) << c.document;
  }
}
