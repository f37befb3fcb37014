#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "quarn_i18n/i18n.hpp"
#include "quarn_zeph/format.hpp"

namespace quarn_zeph::format {
namespace {

constexpr std::string_view kUnitKeys[] = {"common:DATA_UNITS_BYTES", "common:DATA_UNITS_KB", "common:DATA_UNITS_MB",
                                          "common:DATA_UNITS_GB",    "common:DATA_UNITS_TB", "common:DATA_UNITS_PB",
                                          "common:DATA_UNITS_EB"};
constexpr std::size_t kLastUnit = std::size(kUnitKeys) - 1;

int decimals_for(double value) { return value >= 100 ? 0 : value >= 10 ? 1 : 2; }

// std::round rounds an exact half away from zero.
double round_to(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

std::string fixed(double value, int decimals) {
  char buffer[64];
  const int length = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string with_unit(double value, int decimals, std::size_t unit) {
  return fixed(value, decimals) + " " + quarn_i18n::translate(kUnitKeys[unit]);
}

}  // namespace

std::string format_data_size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " " + quarn_i18n::translate(kUnitKeys[0]);
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024 && unit < kLastUnit) {
    value /= 1024;
    ++unit;
  }
  int decimals = decimals_for(value);
  double rounded = round_to(value, decimals);
  if (unit < kLastUnit && rounded >= 1024) {
    // 1023.5 KB reads 1.00 MB, never 1024 KB.
    value /= 1024;
    ++unit;
    decimals = decimals_for(value);
    rounded = round_to(value, decimals);
  } else if (const int again = decimals_for(rounded); again != decimals) {
    // 9.999 KB rounds up to 10.00 and is then written as 10.0.
    decimals = again;
    rounded = round_to(value, decimals);
  }
  return with_unit(rounded, decimals, unit);
}

std::string format_two_decimals(double number) {
  double rounded = std::round(number * 100) / 100;
  if (rounded == 0) rounded = 0;  // no "-0" for a small negative number
  std::string text = fixed(rounded, 2);
  if (text.find('.') == std::string::npos) return text;  // "inf", "nan"
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace quarn_zeph::format
