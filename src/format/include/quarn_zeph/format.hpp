#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// Ages ("3 minutes ago"), calendar dates, byte sizes and short decimals in
// the current language. Nothing here keeps state: the functions read the
// current locale and the text bundles only.
namespace quarn_zeph::format {

// How one locale writes dates and times of day.
struct DatePatterns {
  std::array<std::string_view, 12> month_names;
  std::string_view date_pattern;  // {year}, {month}, {day}
  std::string_view date_time_separator;
  std::string_view twelve_hour_time_pattern;  // {hour}, {minute}, {period}
  std::string_view time_pattern;              // the locale's usual clock
  std::string_view am_text;
  std::string_view pm_text;
  // 0: 24-hour clock, two-digit hour; 1: 24-hour clock, no leading zero;
  // 2: 12-hour clock, no leading zero, hour 0 shown as 12.
  std::uint8_t hour_style;
  // In the twelve-hour form the hour after midnight and noon reads 0, not 12.
  bool zero_hour;
};

using PatternValue = std::pair<std::string_view, std::string_view>;

// The age of `then` seen at `now`, both milliseconds since the Unix epoch.
[[nodiscard]] std::string relative_time(std::int64_t then, std::int64_t now);

// The record of a locale code; English for every code it does not know.
[[nodiscard]] const DatePatterns& locale_date_patterns(std::string_view locale_code);

// The calendar date of `milliseconds` at `offset_seconds` from UTC.
[[nodiscard]] std::string format_date(const DatePatterns& patterns, std::int64_t milliseconds,
                                      std::int64_t offset_seconds);

// Fills single-brace placeholders ({year}); unknown names and an unclosed
// brace are kept as written.
[[nodiscard]] std::string fill_pattern(std::string_view pattern, const PatternValue& first,
                                       const PatternValue& second, const PatternValue& third);

// A byte count in the largest fitting unit, with 0 to 2 decimals.
[[nodiscard]] std::string format_data_size(std::uint64_t bytes);

// At most two decimals, trailing zeros dropped: 1.5, 2, 0.13.
[[nodiscard]] std::string format_two_decimals(double number);

}  // namespace quarn_zeph::format
