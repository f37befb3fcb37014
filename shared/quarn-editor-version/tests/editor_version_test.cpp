#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "quarn_editor_version/editor_version.hpp"

// Counts every allocation of this test program, so the tests can prove that
// parsing and comparing never allocate.
namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace qev = quarn_editor_version;

namespace {

struct ParseCase {
  std::string text;
  bool parses;
  qev::EditorVersion expected;
};

TEST(ParseVersion, Grammar) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<ParseCase> cases = {
      {"2022.3.5f1", true, {2022, 3, 5, U'f', 1}},
      {"2022.3.5|1", true, {2022, 3, 5, U'|', 1}},
      {"6000.0.23f1c1", true, {6000, 0, 23, U'f', 1}},
      {"6000.0.23f1c", true, {6000, 0, 23, U'f', 1}},
      {"2022.3.5f1-dots", true, {2022, 3, 5, U'f', 1}},
      {"6000.0.23f1 (abc123def456)", true, {6000, 0, 23, U'f', 1}},
      {"06.01.005a12", true, {6, 1, 5, U'a', 12}},
      {"1.2.3b4", true, {1, 2, 3, U'b', 4}},
      {"1.2.3c4", true, {1, 2, 3, U'c', 4}},
      {"1.2.3p4", true, {1, 2, 3, U'p', 4}},
      // A run longer than a double's precision keeps its leading digits; one
      // too large for a double becomes +infinity instead of failing.
      {"123456789012345678901234567890.0.0f1", true, {1.2345678901234568e29, 0, 0, U'f', 1}},
      {std::string(400, '9') + ".0.0f1", true, {inf, 0, 0, U'f', 1}},
      {"2022.3", false, {}},
      {"2022.3.5", false, {}},
      {"2022.3.5x1", false, {}},
      {"2022.3.5f", false, {}},
      {"2022.3.5F1", false, {}},
      {" 2022.3.5f1", false, {}},
      {"+2022.3.5f1", false, {}},
      {"v2022.3.5f1", false, {}},
      {"2022..5f1", false, {}},
      {"2022.3.f1", false, {}},
      {"", false, {}},
      {"2022.3.5\xc3\xa9" "1", false, {}},
  };
  for (const auto& c : cases) {
    auto parsed = qev::parse_version(c.text);
    ASSERT_EQ(parsed.has_value(), c.parses) << c.text;
    if (c.parses) {
      EXPECT_EQ(*parsed, c.expected) << c.text;
    }
  }
}

TEST(TakeNumber, ConsumesOnlyTheDigitRun) {
  std::string_view cursor = "0042.7";
  auto number = qev::take_number(cursor);
  ASSERT_TRUE(number);
  EXPECT_EQ(*number, 42);
  EXPECT_EQ(cursor, ".7");

  std::string_view not_digit = ".7";
  EXPECT_FALSE(qev::take_number(not_digit));
  EXPECT_EQ(not_digit, ".7");

  std::string_view empty;
  EXPECT_FALSE(qev::take_number(empty));

  // 2^53 + 1 is not a double: the nearest one, ties to even, is 2^53.
  std::string_view exactness = "9007199254740993x";
  EXPECT_EQ(*qev::take_number(exactness), 9007199254740992.0);
  EXPECT_EQ(exactness, "x");
}

TEST(CompareVersions, SortsNewestFirstWithOtherTextsLastAscending) {
  std::vector<std::string> texts = {"2021.3.1f1", "zzz", "2022.3.5f1", "2022.3.5p1", "abc", "2022.3.5b1"};
  std::sort(texts.begin(), texts.end(), qev::NewestFirst{});
  EXPECT_EQ(texts, (std::vector<std::string>{"2022.3.5p1", "2022.3.5f1", "2022.3.5b1", "2021.3.1f1", "abc", "zzz"}));
}

TEST(CompareVersions, Pairs) {
  struct Case {
    const char* a;
    const char* b;
    std::weak_ordering expected;
  };
  const Case cases[] = {
      {"2022.3.5f1", "2022.3.5f1 (abcdef)", std::weak_ordering::equivalent},
      {"2022.3.5f1", "2022.3.5f1-x", std::weak_ordering::equivalent},
      {"2022.3.10f1", "2022.3.9f1", std::weak_ordering::less},
      {"2022.3.9f1", "2022.3.10f1", std::weak_ordering::greater},
      {"6000.0.0a1", "2022.3.99p9", std::weak_ordering::less},
      {"2022.4.0a1", "2022.3.99f1", std::weak_ordering::less},
      {"2022.3.5|1", "2022.3.5p9", std::weak_ordering::less},
      {"2022.3.5c1", "2022.3.5b9", std::weak_ordering::less},
      {"2022.3.5f2", "2022.3.5f1", std::weak_ordering::less},
      {"06.0.0f1", "6.0.0f1", std::weak_ordering::equivalent},
      {"0.0.0a0", "zzz", std::weak_ordering::less},
      {"zzz", "0.0.0a0", std::weak_ordering::greater},
      {"abc", "abcd", std::weak_ordering::less},
      {"abc", "abc", std::weak_ordering::equivalent},
      {"", "a", std::weak_ordering::less},
      // Bytes compare unsigned: a non-ASCII text sorts after ASCII ones.
      {"\xc3\xa9", "z", std::weak_ordering::greater},
      {"2022.3.5F1", "2022.3.5f1x", std::weak_ordering::greater},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qev::compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(CompareVersions, AllocatesNothing) {
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) {
    texts.push_back(std::to_string(2017 + i % 9) + "." + std::to_string(i % 4) + "." + std::to_string(i) +
                    "fapbc|"[i % 6] + std::to_string(i % 7) + (i % 5 == 0 ? " (rev)" : ""));
    if (i % 11 == 0) texts.push_back("not a version " + std::to_string(i));
  }
  std::string long_digits(1000, '7');
  long_digits += ".1.1f1";
  texts.push_back(long_digits);
  long before = allocations.load();
  // The counter sees the program's allocations at all.
  auto probe = std::make_unique<int>(1);
  ASSERT_EQ(allocations.load(), before + 1);
  before = allocations.load();
  for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
    (void)qev::compare_versions(texts[i], texts[i + 1]);
    (void)qev::parse_version(texts[i]);
  }
  EXPECT_EQ(allocations.load(), before);
}

TEST(CompareVersions, IsATotalOrder) {
  const std::vector<std::string> texts = {"2022.3.5f1", "2022.3.5f1 (x)", "2022.3.5p1", "abc", "", "6000.0.23f1c1",
                                          "2022.3.5", "7.0.0|0", "0.0.0a0", "2022.3.5b1", "zzz", "1e309.0.0f1"};
  for (const auto& a : texts) {
    EXPECT_EQ(qev::compare_versions(a, a), std::weak_ordering::equivalent) << a;
    for (const auto& b : texts) {
      auto ab = qev::compare_versions(a, b);
      auto ba = qev::compare_versions(b, a);
      EXPECT_EQ(ab < 0, ba > 0) << a << " vs " << b;
      EXPECT_EQ(ab == 0, ba == 0) << a << " vs " << b;
      for (const auto& c : texts) {
        if (ab < 0 && qev::compare_versions(b, c) < 0) {
          EXPECT_TRUE(qev::compare_versions(a, c) < 0) << a << " < " << b << " < " << c;
        }
      }
    }
  }
}

TEST(VersionSortKey, Keys) {
  struct Case {
    std::string text;
    qev::VersionSortKey expected;
  };
  const Case cases[] = {
      {"2022.3.5f1", {2022, 3, 5, U'f', 1}},
      {"6000.0.23f1c1", {6000, 0, 23, U'f', 1}},
      {"7000.0.0a1", {7000, 0, 0, U'a', 1}},
      {"7000", {7000, 0, 0, U' ', 0}},
      {"", {0, 0, 0, U' ', 0}},
      {"1..2", {1, 0, 2, U' ', 0}},
      {"2022.3.5F1", {2022, 3, 5, U'F', 1}},
      // A second letter is not taken, but it still closes a slot.
      {"1x2y3z4", {1, 2, 3, U'x', 4}},
      // One non-ASCII character closes one slot, not one per byte.
      {"1\xc3\xa9" "2", {1, 2, 0, U' ', 0}},
      {"1\xf0\x9f\x98\x80" "2.3", {1, 2, 3, U' ', 0}},
      // Unsigned 64-bit arithmetic wraps: 2^64 + 5 keeps 5.
      {"18446744073709551621.1.1f1", {5, 1, 1, U'f', 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(qev::version_sort_key(c.text), c.expected) << c.text;

  auto threshold = qev::version_sort_key("7000.0.0a1");
  EXPECT_LT(qev::version_sort_key("6000.5.0f1"), threshold);
  EXPECT_GT(qev::version_sort_key("7000.0.0b1"), threshold);
  EXPECT_LT(qev::version_sort_key("7000"), threshold);
}

TEST(MajorMinor, ReleaseLine) {
  EXPECT_EQ(qev::major_minor("2022.3.5f1"), "2022.3");
  EXPECT_EQ(qev::major_minor("6000.0.23f1"), "6000.0");
  EXPECT_EQ(qev::major_minor("06.010.1f1"), "6.10");
  EXPECT_EQ(qev::major_minor("2022.3"), std::nullopt);
}

TEST(Lts, IsLts) {
  struct Case {
    const char* text;
    bool lts;
  };
  const Case cases[] = {
      {"2019.4.40f1", true},  {"2021.3.5p1", true},       {"6000.0.58f2", true},  {"2020.3.48f1", true},
      {"2018.4.1f1", true},   {"2017.4.0c1", true},       {"2022.3.0|1", true},   {"6000.0.23f1", true},
      {"6000.3.0f1", true},   {"6000.7.9f1", true},       {"6000.0.99p3", true},
      {"2022.3.0b1", false},  {"2022.2.1f1", false},      {"6000.0.22f1", false}, {"6000.1.0f1", false},
      {"2020.3.48f1-dots", false}, {"2021.3.0a1", false}, {"2018.3.1f1", false},  {"6000.1.0a1", false},
      {"2016.4.1f1", false},  {"2023.3.1f1", false},      {"6000.8.0a1", false},  {"6000.2.0f1", false},
      {"garbage", false},     {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qev::is_lts(c.text), c.lts) << c.text;
}

TEST(Lts, InLtsTable) {
  EXPECT_TRUE(qev::in_lts_table(qev::lts_table, "6000.7.9f1"));
  EXPECT_FALSE(qev::in_lts_table(qev::lts_table, "6000.8.0a1"));
  EXPECT_FALSE(qev::in_lts_table(qev::lts_table, "6000.2.0f1"));
  // The alpha just below the first row's end lies in the row; is_lts turns it
  // down for being an alpha.
  EXPECT_TRUE(qev::in_lts_table(qev::lts_table, "6000.1.0a1"));
  EXPECT_FALSE(qev::in_lts_table(qev::lts_table, "6000.1.0a2"));
  EXPECT_TRUE(qev::in_lts_table(qev::lts_table, "6000.0.23f1"));
  EXPECT_FALSE(qev::in_lts_table(qev::lts_table, "6000.0.23c9"));
  EXPECT_FALSE(qev::in_lts_table({}, "6000.0.23f1"));
  // A row that does not parse is skipped, the next one still answers.
  const qev::LtsRow rows[] = {{"broken", "x", "6000.9.0f1"}, {"ok", "6000.5.0f1", "6000.6.0a1"}};
  EXPECT_TRUE(qev::in_lts_table(rows, "6000.5.1f1"));
  EXPECT_FALSE(qev::in_lts_table(rows, "6000.4.0f1"));
}

TEST(IsStrictVersion, WholeTextOnly) {
  struct Case {
    const char* text;
    bool strict;
  };
  const Case cases[] = {
      {"6000.0.23f1", true},     {"6000.0.23f1c1", true},   {"2022.3.5p12", true},   {"6000.0.23f1c", false},
      {"6000.0.23f1 ", false},   {"6000.0.23f1-dots", false}, {"2022.3.5|1", false}, {"6000.0.23f1c1|", false},
      {"6000.0.23f1c1c2", false}, {"2022.3.5", false},      {"", false},             {"6000.0.23f1x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qev::is_strict_version(c.text), c.strict) << c.text;
}

TEST(ExpandShortMajor, Rewrites) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"6.0.23f1", "6000.0.23f1"}, {"6", "6000"},           {"6.3.0f1", "6000.3.0f1"}, {"+6.0", "6000.0"},
      {"06.1", "6000.1"},          {"9.x", "9000.x"},       {"1.", "1000."},
      {"2022.3.5f1", "2022.3.5f1"}, {"10.1.0f1", "10.1.0f1"}, {"0.1.0f1", "0.1.0f1"},  {"6000", "6000"},
      {"-6.0", "-6.0"},            {".6", ".6"},            {"+.6", "+.6"},           {"-", "-"},
      {"+", "+"},                  {"", ""},                {"6a.0", "6a.0"},         {" 6.0", " 6.0"},
      {"99999999999999999999.0", "99999999999999999999.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(qev::expand_short_major(c.text), c.expected) << c.text;
}

TEST(FormatNumber, EcmaScriptNumberToString) {
  struct Case {
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {2022, "2022"},
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-5, "-5"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {123456789012345678901234567890.0, "1.2345678901234568e+29"},
      {1.5e-7, "1.5e-7"},
      {0.000001, "0.000001"},
      {0.5, "0.5"},
      {123.456, "123.456"},
      {-0.0001234, "-0.0001234"},
      {9007199254740992.0, "9007199254740992"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) EXPECT_EQ(qev::format_number(c.value), c.expected) << c.value;
}

}  // namespace
