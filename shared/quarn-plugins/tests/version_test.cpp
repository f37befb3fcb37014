#include "quarn_plugins/version.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace quarn_plugins::version;

TEST(ParseLenient, AcceptsAndRefuses) {
  struct Case {
    std::string text;
    bool parses;
  };
  const Case cases[] = {
      {"1.2.3", true},
      {"v1.2.3", true},
      {" 1.2.3\n", true},
      {"\xE3\x80\x80" "1.2.3\xC2\xA0", true},
      {"V1.2.3", false},
      {"1.2", false},
      {"1", false},
      {"1.2.3.4", false},
      {"1.2.3.", false},
      {"01.2.3", false},
      {"1.02.3", false},
      {"1.2.03", false},
      {"0.0.0", true},
      {"-1.2.3", false},
      {"1.2.3 ", true},
      {"9007199254740991.0.0", true},
      {"9007199254740992.0.0", false},
      {"18446744073709551616.0.0", false},
      {"1.2.3-", false},
      {"1.2.3-a..b", false},
      {"1.2.3-01", false},
      {"1.2.3-0", true},
      {"1.2.3-0a", true},
      {"1.2.3-a_b", false},
      {"1.2.3+", false},
      {"1.2.3+build.01", true},
      {"1.2.3+a+b", false},
      {"1.2.3+a..b", false},
      {"1.2.3-rc.1+exp.sha.5114f85", true},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_lenient(c.text).has_value(), c.parses) << c.text;
}

TEST(ParseLenient, LeniencyGivesTheSameValue) {
  const auto plain = parse_lenient("1.2.3");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*parse_lenient("v1.2.3"), *plain);
  EXPECT_EQ(*parse_lenient(" 1.2.3\n"), *plain);
  EXPECT_EQ(plain->major, 1u);
  EXPECT_EQ(plain->minor, 2u);
  EXPECT_EQ(plain->patch, 3u);

  const auto pre = parse_lenient("1.2.3-rc.1+exp.sha.5114f85");
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->pre_release, (std::vector<std::string>{"rc", "1"}));
}

TEST(ParseLenient, LengthLimitCountsTheWholeTrimmedText) {
  // "1.0.0-" and a pre-release identifier, exactly 256 bytes.
  const std::string at_limit = "1.0.0-" + std::string(250, 'a');
  ASSERT_EQ(at_limit.size(), 256u);
  EXPECT_TRUE(parse_lenient(at_limit));
  EXPECT_TRUE(parse_lenient("  " + at_limit + " "));
  EXPECT_FALSE(parse_lenient(at_limit + "a"));
  EXPECT_FALSE(parse_lenient("v" + at_limit));
}

TEST(ParseNumber, Digits) {
  EXPECT_EQ(parse_number("0"), 0u);
  EXPECT_EQ(parse_number("42"), 42u);
  EXPECT_FALSE(parse_number(""));
  EXPECT_FALSE(parse_number("+1"));
  EXPECT_FALSE(parse_number("00"));
  EXPECT_FALSE(parse_number(" 1"));
  EXPECT_EQ(parse_number("9007199254740991"), 9007199254740991u);
  EXPECT_FALSE(parse_number("9007199254740992"));
}

TEST(Compare, PrecedenceChain) {
  const std::vector<std::string> chain = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                          "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",      "1.0.0",
                                          "1.0.1",        "1.1.0",         "2.0.0"};
  for (std::size_t i = 0; i < chain.size(); ++i) {
    for (std::size_t j = 0; j < chain.size(); ++j) {
      EXPECT_EQ(compare_strings(chain[i], chain[j]), i <=> j) << chain[i] << " vs " << chain[j];
    }
  }
}

TEST(Compare, Details) {
  EXPECT_EQ(compare_strings("1.2.3+a", "1.2.3+b"), std::strong_ordering::equal);
  EXPECT_EQ(compare_strings("1.0.0-RC", "1.0.0-rc"), std::strong_ordering::less);
  EXPECT_EQ(compare_strings("1.0.0-9007199254740993", "1.0.0-9007199254740992"), std::strong_ordering::equal);
  EXPECT_EQ(compare_strings("1.10.0", "1.9.0"), std::strong_ordering::greater);
  EXPECT_EQ(compare_strings("1.0", "1.0.0"), std::nullopt);
  EXPECT_EQ(compare_strings("1.0.0", "1.0.0"), std::strong_ordering::equal);
}

TEST(CompareOrBytes, FallsBackToBytes) {
  EXPECT_EQ(compare_or_bytes("1.10.0", "1.9.0"), std::strong_ordering::greater);
  EXPECT_EQ(compare_or_bytes("latest", "1.0.0"), std::strong_ordering::greater);
  EXPECT_EQ(compare_or_bytes(" 1.0.0", "1.0.0"), std::strong_ordering::equal);
  EXPECT_EQ(compare_or_bytes("1.0", "1.0.0"), std::strong_ordering::less);
  EXPECT_EQ(compare_or_bytes("\xFF", "a"), std::strong_ordering::greater);
}

TEST(IsCanonical, NeedsNoLeniency) {
  EXPECT_TRUE(is_canonical("1.2.3"));
  EXPECT_TRUE(is_canonical("1.2.3-rc.1+build.5"));
  EXPECT_FALSE(is_canonical("v1.2.3"));
  EXPECT_FALSE(is_canonical(" 1.2.3"));
  EXPECT_FALSE(is_canonical("1.2.3\n"));
  EXPECT_FALSE(is_canonical("1.2"));
}

}  // namespace
