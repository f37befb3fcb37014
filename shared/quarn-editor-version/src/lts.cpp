#include <cmath>
#include <limits>

#include "quarn_editor_version/editor_version.hpp"

namespace quarn_editor_version {
namespace {

// Truncates toward zero and saturates at the ends of the signed 64-bit range.
std::int64_t saturating_integer(double value) {
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::optional<std::string> major_minor(std::string_view text) {
  auto version = parse_version(text);
  if (!version) return std::nullopt;
  return format_number(version->major) + "." + format_number(version->minor);
}

bool is_lts(std::string_view text) {
  if (text.find('-') != std::string_view::npos) return false;
  auto version = parse_version(text);
  if (!version || version->letter == U'a' || version->letter == U'b') return false;
  auto major = saturating_integer(version->major);
  if (major >= 2017 && major <= 2019 && version->minor == 4) return true;
  if (major >= 2020 && major <= 2022 && version->minor == 3) return true;
  return in_lts_table(lts_table, text);
}

bool in_lts_table(std::span<const LtsRow> rows, std::string_view text) {
  for (const auto& row : rows) {
    auto version = parse_version(text);
    auto first = parse_version(row.first);
    auto end = parse_version(row.end);
    if (!version || !first || !end) continue;
    if (*version >= *first && *version < *end) return true;
  }
  return false;
}

}  // namespace quarn_editor_version
