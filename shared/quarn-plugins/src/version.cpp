#include "quarn_plugins/version.hpp"

#include <algorithm>
#include <cstdlib>

#include "foundation/ascii.hpp"
#include "foundation/unicode_space.hpp"

namespace quarn_plugins::version {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), foundation::is_ascii_digit);
}

bool is_identifier_char(char c) { return foundation::is_ascii_alnum(c) || c == '-'; }

// Splits at every '.', keeping empty pieces.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

bool valid_identifier(std::string_view piece) {
  return !piece.empty() && std::all_of(piece.begin(), piece.end(), is_identifier_char);
}

// Numeric pre-release identifiers compare by their value as a double, so
// two numerals past 2^53 that round alike compare equal.
double numeral_value(const std::string& digits) { return std::strtod(digits.c_str(), nullptr); }

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x <=> y;
  }
  return a.size() <=> b.size();
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    const double x = numeral_value(a);
    const double y = numeral_value(b);
    if (x < y) return std::strong_ordering::less;
    if (x > y) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
  }
  if (a_numeric) return std::strong_ordering::less;
  if (b_numeric) return std::strong_ordering::greater;
  return compare_bytes(a, b);
}

}  // namespace

std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!all_digits(text)) return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value >= kNumberLimit) return std::nullopt;
  return value;
}

std::optional<Version> parse_lenient(std::string_view text) {
  std::string_view rest = foundation::trim_unicode_space(text);
  if (rest.size() > kMaxVersionTextBytes) return std::nullopt;
  if (rest.starts_with('v')) rest.remove_prefix(1);

  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    for (const std::string_view piece : split_dots(rest.substr(plus + 1))) {
      if (!valid_identifier(piece)) return std::nullopt;
    }
    rest = rest.substr(0, plus);
  }

  std::string_view core = rest;
  std::optional<std::string_view> pre_release;
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    core = rest.substr(0, dash);
    pre_release = rest.substr(dash + 1);
  }

  const std::vector<std::string_view> numbers = split_dots(core);
  if (numbers.size() != 3) return std::nullopt;
  Version version;
  const auto major = parse_number(numbers[0]);
  const auto minor = parse_number(numbers[1]);
  const auto patch = parse_number(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;

  if (pre_release) {
    for (const std::string_view identifier : split_dots(*pre_release)) {
      if (!valid_identifier(identifier)) return std::nullopt;
      if (all_digits(identifier) && identifier.size() > 1 && identifier[0] == '0') return std::nullopt;
      version.pre_release.emplace_back(identifier);
    }
  }
  return version;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  if (a.pre_release.empty()) return b.pre_release.empty() ? std::strong_ordering::equal : std::strong_ordering::greater;
  if (b.pre_release.empty()) return std::strong_ordering::less;
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0) return order;
  }
  return a.pre_release.size() <=> b.pre_release.size();
}

std::optional<std::strong_ordering> compare_strings(std::string_view a, std::string_view b) {
  const auto x = parse_lenient(a);
  const auto y = parse_lenient(b);
  if (!x || !y) return std::nullopt;
  return compare(*x, *y);
}

std::strong_ordering compare_or_bytes(std::string_view a, std::string_view b) {
  const auto x = parse_lenient(a);
  const auto y = parse_lenient(b);
  if (x && y) return compare(*x, *y);
  return compare_bytes(a, b);
}

bool is_canonical(std::string_view text) {
  if (foundation::trim_unicode_space(text).size() != text.size()) return false;
  if (text.starts_with('v')) return false;
  return parse_lenient(text).has_value();
}

}  // namespace quarn_plugins::version
