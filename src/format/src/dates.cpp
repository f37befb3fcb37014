#include <cstdint>
#include <string>

#include "quarn_zeph/format.hpp"

namespace quarn_zeph::format {
namespace {

constexpr DatePatterns kGerman{{"Jan.", "Feb.", "März", "Apr.", "Mai", "Juni", "Juli", "Aug.", "Sept.", "Okt.", "Nov.", "Dez."},
                               "{day}. {month} {year}", ", ", "{hour}:{minute} {period}", "{hour}:{minute}", "AM", "PM", 0,
                               false};
constexpr DatePatterns kEnglish{{"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
                                "{month} {day}, {year}", ", ", "{hour}:{minute} {period}", "{hour}:{minute} {period}",
                                "AM", "PM", 2, false};
constexpr DatePatterns kSpanish{{"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sept", "oct", "nov", "dic"},
                                "{day} {month} {year}", ", ", "{hour}:{minute} {period}", "{hour}:{minute}", "a. m.",
                                "p. m.", 1, false};
constexpr DatePatterns kFrench{{"janv.", "févr.", "mars", "avr.", "mai", "juin", "juil.", "août", "sept.", "oct.", "nov.", "déc."},
                               "{day} {month} {year}", ", ", "{hour}:{minute} {period}", "{hour}:{minute}", "AM", "PM", 0,
                               false};
constexpr DatePatterns kJapanese{{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"},
                                 "{year}年{month}月{day}日", " ", "{period}{hour}:{minute}", "{hour}:{minute}", "午前", "午後",
                                 0, true};
constexpr DatePatterns kKorean{{"1월", "2월", "3월", "4월", "5월", "6월", "7월", "8월", "9월", "10월", "11월", "12월"},
                               "{year}년 {month} {day}일", " ", "{period} {hour}:{minute}", "{period} {hour}:{minute}", "오전",
                               "오후", 2, false};
constexpr DatePatterns kPortuguese{{"jan.", "fev.", "mar.", "abr.", "mai.", "jun.", "jul.", "ago.", "set.", "out.", "nov.", "dez."},
                                   "{day} de {month} de {year}", ", ", "{hour}:{minute} {period}", "{hour}:{minute}", "AM",
                                   "PM", 0, false};
constexpr DatePatterns kRussian{{"янв.", "февр.", "мар.", "апр.", "мая", "июн.", "июл.", "авг.", "сент.", "окт.", "нояб.", "дек."},
                                "{day} {month} {year} г.", ", ", "{hour}:{minute} {period}", "{hour}:{minute}", "AM", "PM", 1,
                                false};
constexpr DatePatterns kChinese{{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"},
                                "{year}年{month}月{day}日", " ", "{period}{hour}:{minute}", "{hour}:{minute}", "上午", "下午", 0,
                                false};

std::int64_t floor_divide(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to the proleptic Gregorian calendar, counted in
// eras of 400 years that start on 0000-03-01.
CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = floor_divide(days, 146097);
  const auto day_of_era = static_cast<std::uint64_t>(days - era * 146097);
  const std::uint64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::uint64_t shifted_month = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

const DatePatterns& locale_date_patterns(std::string_view code) {
  if (code == "de") return kGerman;
  if (code == "es") return kSpanish;
  if (code == "fr") return kFrench;
  if (code == "ja_jp") return kJapanese;
  if (code == "ko_kr") return kKorean;
  if (code == "pt_br") return kPortuguese;
  if (code == "ru") return kRussian;
  if (code == "zh_cn" || code == "zh_tw") return kChinese;
  return kEnglish;
}

std::string format_date(const DatePatterns& patterns, std::int64_t milliseconds, std::int64_t offset_seconds) {
  const std::int64_t seconds = floor_divide(milliseconds, 1000) + offset_seconds;
  const CivilDate date = civil_from_days(floor_divide(seconds, 86400));
  const std::string day = std::to_string(date.day);
  const std::string year = std::to_string(date.year);
  return fill_pattern(patterns.date_pattern, {"month", patterns.month_names[date.month - 1]}, {"day", day},
                      {"year", year});
}

std::string fill_pattern(std::string_view pattern, const PatternValue& first, const PatternValue& second,
                         const PatternValue& third) {
  std::string result;
  std::size_t at = 0;
  while (at < pattern.size()) {
    const std::size_t open = pattern.find('{', at);
    if (open == std::string_view::npos) break;
    result.append(pattern.substr(at, open - at));
    const std::size_t close = pattern.find('}', open + 1);
    if (close == std::string_view::npos) {
      at = open;
      break;
    }
    const std::string_view name = pattern.substr(open + 1, close - open - 1);
    if (name == first.first)
      result.append(first.second);
    else if (name == second.first)
      result.append(second.second);
    else if (name == third.first)
      result.append(third.second);
    else
      result.append(pattern.substr(open, close + 1 - open));
    at = close + 1;
  }
  if (at < pattern.size()) result.append(pattern.substr(at));
  return result;
}

}  // namespace quarn_zeph::format
