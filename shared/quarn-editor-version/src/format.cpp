#include <charconv>
#include <cmath>
#include <cstdlib>

#include "quarn_editor_version/editor_version.hpp"

namespace quarn_editor_version {
namespace {

// An optional sign, then decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Accumulate negatively so that the minimum value is reachable.
  std::int64_t value = 0;
  for (char c : text) {
    std::int64_t digit = c - '0';
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -value;
}

}  // namespace

std::string expand_short_major(std::string_view text) {
  auto dot = text.find('.');
  std::string_view head = dot == std::string_view::npos ? text : text.substr(0, dot);
  if (dot != 0) {
    auto number = parse_signed(head);
    if (number && *number >= 1 && *number <= 9) {
      std::string expanded = std::to_string(*number * 1000);
      if (dot != std::string_view::npos) expanded += text.substr(dot);
      return expanded;
    }
  }
  return std::string(text);
}

std::string format_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return "0";

  std::string result;
  if (value < 0) {
    result = "-";
    value = -value;
  }
  // The shortest round-trip digits in scientific form: d[.ddd]e±x.
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)error;
  std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  auto e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  // value = 0.d1...dk × 10^n
  int n = exponent + 1;
  int k = static_cast<int>(digits.size());

  if (k <= n && n <= 21) {
    result += digits;
    result.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    result += digits.substr(0, static_cast<std::size_t>(n));
    result += '.';
    result += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    result += "0.";
    result.append(static_cast<std::size_t>(-n), '0');
    result += digits;
  } else {
    result += digits[0];
    if (k > 1) {
      result += '.';
      result += digits.substr(1);
    }
    result += 'e';
    result += n - 1 < 0 ? '-' : '+';
    result += std::to_string(std::abs(n - 1));
  }
  return result;
}

}  // namespace quarn_editor_version
