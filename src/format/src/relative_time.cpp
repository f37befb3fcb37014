#include <cstdint>
#include <limits>
#include <string>

#include "quarn_i18n/i18n.hpp"
#include "quarn_zeph/format.hpp"

namespace quarn_zeph::format {
namespace {

struct AgeUnit {
  std::uint64_t threshold;  // compared with twice the elapsed milliseconds plus 999
  std::uint64_t length_seconds;
  std::string_view single_key;  // count 1; empty when count 1 takes the plural
  std::string_view double_key;  // count 2; empty when count 2 takes the plural
  std::string_view plural_key;
};

constexpr AgeUnit kUnits[] = {
    {63071999999, 31536000, "common:RELATIVE_TIME_LAST_YEAR", "", "common:RELATIVE_TIME_YEARS_AGO"},
    {5183999999, 2592000, "common:RELATIVE_TIME_LAST_MONTH", "", "common:RELATIVE_TIME_MONTHS_AGO"},
    {1209599999, 604800, "common:RELATIVE_TIME_LAST_WEEK", "", "common:RELATIVE_TIME_WEEKS_AGO"},
    {172799999, 86400, "common:RELATIVE_TIME_YESTERDAY", "common:RELATIVE_TIME_TWO_DAYS_AGO",
     "common:RELATIVE_TIME_DAYS_AGO"},
    {7199999, 3600, "", "", "common:RELATIVE_TIME_HOURS_AGO"},
    {119999, 60, "", "", "common:RELATIVE_TIME_MINUTES_AGO"},
};

std::string plural(std::string_view key, std::uint64_t count) {
  const std::string digits = std::to_string(count);
  return quarn_i18n::translate_plural(key, count, {{"count", digits}});
}

}  // namespace

std::string relative_time(std::int64_t then, std::int64_t now) {
  // A time in the future reads "now"; the difference is taken unsigned so
  // that far-apart instants cannot overflow.
  std::uint64_t elapsed = then >= now ? 0 : static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(then);
  constexpr std::uint64_t kLargest = (std::numeric_limits<std::uint64_t>::max() - 999) / 2;
  if (elapsed > kLargest) elapsed = kLargest;
  // Whole seconds with an exact half second rounded down.
  const std::uint64_t doubled = 2 * elapsed + 999;
  const std::uint64_t seconds = doubled / 2000;
  for (const AgeUnit& unit : kUnits) {
    if (doubled <= unit.threshold) continue;
    const std::uint64_t count = (unit.length_seconds + 2 * seconds - 1) / (2 * unit.length_seconds);
    if (count == 1 && !unit.single_key.empty()) return quarn_i18n::translate(unit.single_key);
    if (count == 2 && !unit.double_key.empty()) return quarn_i18n::translate(unit.double_key);
    return plural(unit.plural_key, count);
  }
  if (seconds > 0) return plural("common:RELATIVE_TIME_SECONDS_AGO", seconds);
  return quarn_i18n::translate("common:RELATIVE_TIME_NOW");
}

}  // namespace quarn_zeph::format
