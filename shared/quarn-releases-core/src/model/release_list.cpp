#include "quarn_releases_core/release_list.hpp"

#include <algorithm>
#include <limits>

#include "foundation/ascii.hpp"

namespace quarn_releases_core {

namespace {

// An optional "+" and decimal digits only; anything else, or an overflow, is 0.
std::uint64_t major_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!foundation::is_ascii_digit(c)) return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

std::string_view stream_suffix(std::string_view stream) {
  if (stream == "ALPHA") return " Alpha";
  if (stream == "BETA") return " Beta";
  if (stream == "LTS") return " LTS";
  return "";
}

// A size that saturated at the largest count stays there instead of
// wrapping round to a small one.
std::uint64_t add_bytes(std::uint64_t sum, std::uint64_t more) {
  return sum > std::numeric_limits<std::uint64_t>::max() - more ? std::numeric_limits<std::uint64_t>::max()
                                                                : sum + more;
}

std::uint64_t bytes_of(const std::optional<model::DigitalValue>& size) {
  return size ? digital_value_bytes(*size) : 0;
}

using SizeField = std::optional<model::DigitalValue> model::Module::*;

std::uint64_t module_bytes(const model::Module& module, SizeField field) {
  std::uint64_t sum = bytes_of(module.*field);
  for (const auto& sub : module.subModules) {
    if (!sub.hidden) continue;
    sum = add_bytes(sum, bytes_of(sub.*field));
    for (const auto& third : sub.subModules) {
      if (third.hidden && third.required) sum = add_bytes(sum, bytes_of(third.*field));
    }
  }
  return sum;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int two_digits(std::string_view text) { return (text[0] - '0') * 10 + (text[1] - '0'); }

}  // namespace

std::string release_display_name(const model::Release& release) {
  std::string_view version = release.version;
  const auto first_dot = version.find('.');
  std::uint64_t major = major_number(version.substr(0, first_dot));
  if (major >= 6000) major /= 1000;
  std::string minor = "0";
  if (first_dot != std::string_view::npos) {
    std::string_view rest = version.substr(first_dot + 1);
    minor = std::string(rest.substr(0, rest.find('.')));
  }
  return "Vorna " + std::to_string(major) + "." + minor + std::string(stream_suffix(release.stream));
}

std::optional<std::string> release_day(const model::Release& release) {
  std::string_view date = release.releaseDate;
  if (date.size() < 10) return std::nullopt;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? date[i] != '-' : !foundation::is_ascii_digit(date[i])) return std::nullopt;
  }
  if (date.size() > 10 && date[10] != ' ' && date[10] != 'T' && date[10] != 't') return std::nullopt;
  const int year = two_digits(date.substr(0, 2)) * 100 + two_digits(date.substr(2, 2));
  const int month = two_digits(date.substr(5, 2));
  const int day = two_digits(date.substr(8, 2));
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return std::nullopt;
  const int length = month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
  if (day < 1 || day > length) return std::nullopt;
  return std::string(date.substr(0, 10));
}

std::uint64_t module_download_bytes(const model::Module& module) {
  return module_bytes(module, &model::Module::downloadSize);
}

std::uint64_t module_installed_bytes(const model::Module& module) {
  return module_bytes(module, &model::Module::installedSize);
}

std::vector<tessivo::ReleaseEntry> move_architecture_first(std::vector<tessivo::ReleaseEntry> entries,
                                                           std::string_view architecture) {
  for (auto& entry : entries) entry.marked = entry.architecture == architecture;
  std::stable_partition(entries.begin(), entries.end(), [](const tessivo::ReleaseEntry& e) { return e.marked; });
  return entries;
}

}  // namespace quarn_releases_core
