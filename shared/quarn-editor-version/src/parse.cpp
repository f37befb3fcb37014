#include <charconv>
#include <limits>

#include "quarn_editor_version/editor_version.hpp"

namespace quarn_editor_version {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_release_letter(char c) {
  return c == 'a' || c == 'b' || c == 'c' || c == 'f' || c == 'p' || c == '|';
}

bool take_dot(std::string_view& cursor) {
  if (cursor.empty() || cursor.front() != '.') return false;
  cursor.remove_prefix(1);
  return true;
}

// The shared grammar of parse_version and is_strict_version; the cursor ends
// just after the build number.
std::optional<EditorVersion> read_version(std::string_view& cursor) {
  EditorVersion version;
  auto major = take_number(cursor);
  if (!major || !take_dot(cursor)) return std::nullopt;
  auto minor = take_number(cursor);
  if (!minor || !take_dot(cursor)) return std::nullopt;
  auto patch = take_number(cursor);
  if (!patch || cursor.empty() || !is_release_letter(cursor.front())) return std::nullopt;
  version.letter = static_cast<char32_t>(cursor.front());
  cursor.remove_prefix(1);
  auto build = take_number(cursor);
  if (!build) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  version.build = *build;
  return version;
}

}  // namespace

std::optional<double> take_number(std::string_view& cursor) {
  std::size_t length = 0;
  while (length < cursor.size() && is_digit(cursor[length])) ++length;
  if (length == 0) return std::nullopt;
  double value = 0;
  // A run of plain digits only fails by being out of range, and digits cannot
  // underflow: the value is then too large for a double.
  auto [end, error] = std::from_chars(cursor.data(), cursor.data() + length, value, std::chars_format::fixed);
  if (error == std::errc::result_out_of_range) value = std::numeric_limits<double>::infinity();
  (void)end;
  cursor.remove_prefix(length);
  return value;
}

std::optional<EditorVersion> parse_version(std::string_view text) { return read_version(text); }

bool is_strict_version(std::string_view text) {
  if (text.find('|') != std::string_view::npos) return false;
  if (!read_version(text)) return false;
  if (!text.empty() && text.front() == 'c') {
    text.remove_prefix(1);
    if (!take_number(text)) return false;
  }
  return text.empty();
}

}  // namespace quarn_editor_version
