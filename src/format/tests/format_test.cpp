#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_i18n/i18n.hpp"
#include "quarn_zeph/format.hpp"

namespace quarn_zeph::format {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kHour = 3600 * kSecond;
constexpr std::int64_t kDay = 24 * kHour;

struct AgeCase {
  std::int64_t elapsed_ms;
  std::string english;
};

const std::vector<AgeCase>& age_cases() {
  static const std::vector<AgeCase> cases = {
      {-5 * kSecond, "now"},
      {0, "now"},
      {500, "now"},
      {501, "1 second ago"},
      {59'500, "59 seconds ago"},
      {59'501, "1 minute ago"},
      {90 * kSecond, "1 minute ago"},
      {91 * kSecond, "2 minutes ago"},
      {2 * kHour, "2 hours ago"},
      {36 * kHour, "yesterday"},
      {36 * kHour + kSecond, "2 days ago"},
      {3 * kDay, "3 days ago"},
      {7 * kDay, "last week"},
      {29 * kDay, "4 weeks ago"},
      {30 * kDay, "last month"},
      {364 * kDay, "12 months ago"},
      {365 * kDay, "last year"},
      {730 * kDay, "2 years ago"},
  };
  return cases;
}

TEST(RelativeTime, EnglishAges) {
  quarn_i18n::set_current_locale_index(quarn_i18n::kEnglish);
  for (const auto& c : age_cases())
    EXPECT_EQ(relative_time(kNow - c.elapsed_ms, kNow), c.english) << c.elapsed_ms << " ms";
}

TEST(RelativeTime, InstantsFarApartDoNotOverflow) {
  quarn_i18n::set_current_locale_index(quarn_i18n::kEnglish);
  const std::string oldest = relative_time(INT64_MIN, INT64_MAX);
  EXPECT_TRUE(oldest.ends_with(" years ago")) << oldest;
  EXPECT_EQ(relative_time(INT64_MAX, INT64_MIN), "now");
}

// Cases that read bundles of other languages run in a copy of this program
// with those bundles beside it.
class InstalledCopyChild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QUARN_FORMAT_COPY") == nullptr) GTEST_SKIP() << "runs inside an installed copy only";
  }
};

void run_in_copy(const std::string& test, const std::vector<std::pair<std::string, std::string>>& files) {
  foundation_testing::TempDir folder;
  std::filesystem::create_directories(folder / "bin");
  const auto copy = folder / "bin" / "format_tests";
  std::filesystem::copy_file(foundation_testing::self_executable(), copy);
  for (const auto& [relative, content] : files) folder.write_file("bin/assets/i18n/" + relative, content);
  std::vector<std::string> environment{"QUARN_FORMAT_COPY=1", "PATH=/usr/bin:/bin"};
  const auto result = foundation_testing::run_child(
      {.argv = {copy.string(), "--gtest_filter=InstalledCopyChild." + test}, .environment = environment});
  EXPECT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

// German has a singular form, Japanese only "_other": the same ages must
// come out through each language's own keys and plural forms.
constexpr const char* kGermanCommon = R"j({
  "RELATIVE_TIME_NOW": "jetzt", "RELATIVE_TIME_YESTERDAY": "gestern", "RELATIVE_TIME_TWO_DAYS_AGO": "vorgestern",
  "RELATIVE_TIME_LAST_WEEK": "letzte Woche", "RELATIVE_TIME_LAST_MONTH": "letzten Monat", "RELATIVE_TIME_LAST_YEAR": "letztes Jahr",
  "RELATIVE_TIME_SECONDS_AGO_one": "vor {{count}} Sekunde", "RELATIVE_TIME_SECONDS_AGO_other": "vor {{count}} Sekunden",
  "RELATIVE_TIME_MINUTES_AGO_one": "vor {{count}} Minute", "RELATIVE_TIME_MINUTES_AGO_other": "vor {{count}} Minuten",
  "RELATIVE_TIME_HOURS_AGO_other": "vor {{count}} Stunden", "RELATIVE_TIME_DAYS_AGO_other": "vor {{count}} Tagen",
  "RELATIVE_TIME_WEEKS_AGO_other": "vor {{count}} Wochen", "RELATIVE_TIME_MONTHS_AGO_other": "vor {{count}} Monaten",
  "RELATIVE_TIME_YEARS_AGO_other": "vor {{count}} Jahren", "DATA_UNITS_BYTES": "Byte", "DATA_UNITS_MB": "MB (de)"})j";
constexpr const char* kJapaneseCommon = R"j({
  "RELATIVE_TIME_NOW": "今", "RELATIVE_TIME_YESTERDAY": "昨日", "RELATIVE_TIME_TWO_DAYS_AGO": "一昨日",
  "RELATIVE_TIME_LAST_WEEK": "先週", "RELATIVE_TIME_LAST_MONTH": "先月", "RELATIVE_TIME_LAST_YEAR": "昨年",
  "RELATIVE_TIME_SECONDS_AGO_other": "{{count}} 秒前", "RELATIVE_TIME_MINUTES_AGO_other": "{{count}} 分前",
  "RELATIVE_TIME_HOURS_AGO_other": "{{count}} 時間前", "RELATIVE_TIME_DAYS_AGO_other": "{{count}} 日前",
  "RELATIVE_TIME_WEEKS_AGO_other": "{{count}} 週間前", "RELATIVE_TIME_MONTHS_AGO_other": "{{count}} か月前",
  "RELATIVE_TIME_YEARS_AGO_other": "{{count}} 年前"})j";

TEST_F(InstalledCopyChild, GermanAndJapaneseAges) {
  struct Case {
    std::int64_t elapsed_ms;
    std::string german;
    std::string japanese;
  };
  const std::vector<Case> cases = {
      {500, "jetzt", "今"},
      {501, "vor 1 Sekunde", "1 秒前"},
      {59'501, "vor 1 Minute", "1 分前"},
      {91 * kSecond, "vor 2 Minuten", "2 分前"},
      {2 * kHour, "vor 2 Stunden", "2 時間前"},
      {36 * kHour, "gestern", "昨日"},
      {36 * kHour + kSecond, "vorgestern", "一昨日"},
      {29 * kDay, "vor 4 Wochen", "4 週間前"},
      {30 * kDay, "letzten Monat", "先月"},
      {364 * kDay, "vor 12 Monaten", "12 か月前"},
      {730 * kDay, "vor 2 Jahren", "2 年前"},
  };
  for (const auto& c : cases) {
    quarn_i18n::set_current_locale_index(0);
    EXPECT_EQ(relative_time(kNow - c.elapsed_ms, kNow), c.german) << c.elapsed_ms;
    quarn_i18n::set_current_locale_index(4);
    EXPECT_EQ(relative_time(kNow - c.elapsed_ms, kNow), c.japanese) << c.elapsed_ms;
  }
  // Units the German bundle lacks fall back to English.
  quarn_i18n::set_current_locale_index(0);
  EXPECT_EQ(format_data_size(0), "0 Byte");
  EXPECT_EQ(format_data_size(1536), "1.50 KB");
  EXPECT_EQ(format_data_size(1048064), "1.00 MB (de)");
}

TEST(RelativeTime, GermanAndJapaneseAges) {
  run_in_copy("GermanAndJapaneseAges", {{"de/common.json", kGermanCommon}, {"ja_jp/common.json", kJapaneseCommon}});
}

TEST(FormatDate, LocaleRecords) {
  struct Case {
    std::string_view code;
    std::int64_t milliseconds;
    std::int64_t offset;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"en", 0, 0, "Jan 1, 1970"},
      {"de", 0, 0, "1. Jan. 1970"},
      {"ja_jp", 0, 0, "1970年1月1日"},
      {"xx", 0, 0, "Jan 1, 1970"},
      // 00:30 UTC on 1 March 2024 is still 29 February five hours west.
      {"en", 1709253000000, -5 * 3600, "Feb 29, 2024"},
      {"de", 1709253000000, -5 * 3600, "29. Feb. 2024"},
      {"ja_jp", 1709253000000, -5 * 3600, "2024年2月29日"},
      // Before the epoch the seconds are floored, not truncated.
      {"en", -1, 0, "Dec 31, 1969"},
      {"ko_kr", 951782400000, 0, "2000년 2월 29일"},
      {"pt_br", 1735689599000, 0, "31 de dez. de 2024"},
      {"ru", 1735689599000, 3600, "1 янв. 2025 г."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_date(locale_date_patterns(c.code), c.milliseconds, c.offset), c.expected) << c.code;
}

TEST(FormatDate, RecordFields) {
  const auto& english = locale_date_patterns("en");
  EXPECT_EQ(english.hour_style, 2);
  EXPECT_EQ(english.time_pattern, "{hour}:{minute} {period}");
  const auto& japanese = locale_date_patterns("ja_jp");
  EXPECT_TRUE(japanese.zero_hour);
  EXPECT_EQ(japanese.am_text, "午前");
  EXPECT_EQ(locale_date_patterns("zh_tw").pm_text, "下午");
  EXPECT_EQ(locale_date_patterns("es").am_text, "a. m.");
  EXPECT_EQ(locale_date_patterns("ko_kr").month_names[11], "12월");
}

TEST(FillPattern, Placeholders) {
  struct Case {
    std::string_view pattern;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"{a}-{b}-{c}", "1-2-3"},
      {"{ a}{x}", "{ a}{x}"},
      {"x {a} {b", "x 1 {b"},
      {"{a}}", "1}"},
      {"{{a}", "{{a}"},
      {"", ""},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_pattern(c.pattern, {"a", "1"}, {"b", "2"}, {"c", "3"}), c.expected) << c.pattern;
  // The first pair of a repeated name wins.
  EXPECT_EQ(fill_pattern("{a}", {"a", "first"}, {"a", "second"}, {"c", "3"}), "first");
}

TEST(FormatDataSize, EnglishSizes) {
  quarn_i18n::set_current_locale_index(quarn_i18n::kEnglish);
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 bytes"},
      {1023, "1023 bytes"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {10239, "10.0 KB"},
      {102394, "100 KB"},
      {102348, "99.9 KB"},
      {1048063, "1023 KB"},
      {1048064, "1.00 MB"},
      {5ULL << 30, "5.00 GB"},
      {UINT64_MAX, "16.0 EB"},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(format_data_size(bytes), expected) << bytes;
}

TEST(FormatTwoDecimals, TrailingZerosDropped) {
  const std::vector<std::pair<double, std::string>> cases = {
      {2.5, "2.5"}, {3, "3"}, {0.125, "0.13"}, {-1.5, "-1.5"}, {1.50, "1.5"},
      {2.00, "2"},  {100, "100"}, {0, "0"},   {-0.001, "0"},  {1.005001, "1.01"},
  };
  for (const auto& [number, expected] : cases) EXPECT_EQ(format_two_decimals(number), expected) << number;
}

}  // namespace
}  // namespace quarn_zeph::format
