#include <gtest/gtest.h>

#include <string>

#include "quarn_redact/pii.hpp"

namespace quarn_redact::pii {
namespace {

struct Case {
  std::string text;
  std::string expected;
};

TEST(RedactTokens, PlainTextRules) {
  const std::string run39(39, 'a');
  const std::string run40(40, 'f');
  const Case cases[] = {
      {"Authorization: Bearer abc.def-12", "Authorization: Bearer [redacted]"},
      {"Bearer  x", "Bearer  x"},
      {"Bearer \"x\"", "Bearer \"x\""},
      {"bearer abc", "bearer abc"},
      {"?access_token=a1&refresh_token=b2&id_token=c3&client_secret=d4", "?access_token=[redacted]&refresh_token=[redacted]&id_token=[redacted]&client_secret=[redacted]"},
      {"token=abc rest", "token=[redacted] rest"},
      {"mytoken=abc", "mytoken=abc"},
      {"x_token=abc", "x_token=abc"},
      {"token= empty", "token= empty"},
      {"k " + run39 + " end", "k " + run39 + " end"},
      {"k " + run40 + " end", "k [redacted] end"},
      {"", ""},
      {"nothing here", "nothing here"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_tokens(c.text, false), c.expected) << c.text;
}

TEST(RedactSecretValues, CommandLineArguments) {
  const Case cases[] = {
      {"editor -password hunter2 -batch", "editor -password *** -batch"},
      {"editor --password hunter2", "editor --password ***"},
      {"editor -PASSWORD=hunter2", "editor -PASSWORD=***"},
      {"editor -passwordX hunter2", "editor -passwordX hunter2"},
      {"editor -password-x hunter2", "editor -password-x hunter2"},
      {"editor -password -accessToken tok", "editor -password -accessToken ***"},
      {"editor -password \"a b c\" -x", "editor -password \"***\" -x"},
      {"editor -password 'a b' -x", "editor -password '***' -x"},
      {"editor -password <redacted> x", "editor -password <redacted> x"},
      {"editor -password\nsecret line here\nnext", "editor -password\n***\nnext"},
      {"editor -password", "editor -password"},
      {"editor -androidKeystorePass ks -androidKeyaliasPass al", "editor -androidKeystorePass *** -androidKeyaliasPass ***"},
      {"no keys at all", "no keys at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secret_values(c.text, false), c.expected) << c.text;
}

TEST(RedactSecretValues, JsonForms) {
  const Case cases[] = {
      {R"({"args":["-password","hunter2","-x"]})", R"({"args":["-password","***","-x"]})"},
      {R"({"args":["-password", "hunter2"]})", R"({"args":["-password", "***"]})"},
      {R"({"cmd":"editor -password \"a b\" -x"})", R"({"cmd":"editor -password \"***\" -x"})"},
      {R"({"cmd":"editor -password hunter2"})", R"({"cmd":"editor -password ***"})"},
      {R"({"cmd":"a\n-password\nsecret words\nnext"})", R"({"cmd":"a\n-password\n***\nnext"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secret_values(c.text, true), c.expected) << c.text;
}

TEST(RedactTokens, RunsTheSecretArgumentPassLast) {
  EXPECT_EQ(redact_tokens("Bearer abc -password pw", false), "Bearer [redacted] -password ***");
}

}  // namespace
}  // namespace quarn_redact::pii
