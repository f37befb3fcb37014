#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "quarn_store/encoding.hpp"
#include "quarn_store/redact.hpp"

namespace quarn_store {
namespace {

TEST(Encoding, RandomBytes) {
  const auto none = random_bytes(0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  const auto a = random_bytes(32);
  const auto b = random_bytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
}

TEST(Encoding, DotSegments) {
  for (const char* yes : {".", "..", "%2e", "%2E%2e", ".%2E", "%2e."}) EXPECT_TRUE(is_dot_segment(yes)) << yes;
  for (const char* no : {"...", ".%2e.", "%252e", "", "a", "%2", "%2f"}) EXPECT_FALSE(is_dot_segment(no)) << no;
}

TEST(Encoding, PercentEncoding) {
  EXPECT_EQ(encode_uri_component("a b/ü~"), "a%20b%2F%C3%BC~");
  EXPECT_EQ(encode_uri_component("it's (x)*!-._"), "it's%20(x)*!-._");
  EXPECT_EQ(encode_uri_component("?&=#%+"), "%3F%26%3D%23%25%2B");
}

TEST(Encoding, JsonStringWriter) {
  const auto written = [](std::string_view text) {
    std::string out = "x";
    write_json_string(out, text);
    return out;
  };
  EXPECT_EQ(written("<a href='x'>"), "x\"\\u003Ca href=\\u0027x\\u0027\\u003E\"");
  EXPECT_EQ(written("\t\b\f\n\r\\"), "x\"\\t\\b\\f\\n\\r\\\\\"");
  EXPECT_EQ(written("\x7F\x01\"&+`"), "x\"\\u007F\\u0001\\u0022\\u0026\\u002B\\u0060\"");
  EXPECT_EQ(written("é😀"), "x\"\\u00E9\\uD83D\\uDE00\"");
  EXPECT_EQ(written(""), "x\"\"");
  // Invalid UTF-8 is U+FFFD per byte: never a quote, a control character, a
  // lone surrogate or a value past U+10FFFF.
  EXPECT_EQ(written("\xC0\xA2" "a\xC0\x80"), "x\"\\uFFFD\\uFFFDa\\uFFFD\\uFFFD\"");
  EXPECT_EQ(written("\xED\xA0\x80"), "x\"\\uFFFD\\uFFFD\\uFFFD\"");
  EXPECT_EQ(written("\xF4\x90\x80\x80"), "x\"\\uFFFD\\uFFFD\\uFFFD\\uFFFD\"");
  EXPECT_EQ(written("\xF8\x88\x80\x80\x80"), "x\"\\uFFFD\\uFFFD\\uFFFD\\uFFFD\\uFFFD\"");
  EXPECT_EQ(written("\xE2\x82" "b\x85"), "x\"\\uFFFD\\uFFFDb\\uFFFD\"");
}

TEST(Encoding, JsonNumberText) {
  struct Case {
    double x;
    std::string text;
  };
  const Case cases[] = {
      {0.0, "0"},          {-0.0, "-0"},        {123.0, "123"},       {0.5, "0.5"},
      {0.0001, "0.0001"},  {0.00001, "1E-05"},  {1e16, "10000000000000000"},
      {1e17, "1E+17"},     {-1.5e20, "-1.5E+20"}, {1e100, "1E+100"}, {1.5e3, "1500"},
      {1e-7, "1E-07"},     {1700000000123.0, "1700000000123"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_number_text(c.x), c.text) << c.x;
}

TEST(Redaction, HomeAndTokens) {
  ::setenv("HOME", "/home/ann", 1);
  EXPECT_EQ(redact("open /home/ann/x failed: Bearer abc"), "open ~/x failed: Bearer [redacted]");
  // A long home path must not be taken for an opaque token first.
  ::setenv("HOME", "/home/a-very-long-user-name-that-goes-on-and-on", 1);
  EXPECT_EQ(redact("/home/a-very-long-user-name-that-goes-on-and-on/cfg"), "~/cfg");
  ::unsetenv("HOME");
  EXPECT_EQ(home_dir(), std::nullopt);
  EXPECT_EQ(redact("/home/ann token=abc"), "/home/ann token=[redacted]");
  ::setenv("HOME", "", 1);
  EXPECT_EQ(home_dir(), std::nullopt);
  EXPECT_EQ(redact("/home/ann token=abc"), "/home/ann token=[redacted]");
  ::setenv("HOME", "/", 1);
  EXPECT_EQ(redact("/x -password pw"), "/x -password ***");
  ::setenv("HOME", "/home/\xFF", 1);
  EXPECT_EQ(home_dir(), std::optional<std::string>("/home/\xEF\xBF\xBD"));
}

}  // namespace
}  // namespace quarn_store
