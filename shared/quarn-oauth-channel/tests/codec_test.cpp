#include <gtest/gtest.h>

#include "foundation/base64.hpp"
#include "quarn_oauth_channel/codec.hpp"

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
