#include "quarn_download_plan/naming.hpp"

#include "foundation/ascii.hpp"
#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"

#include <algorithm>

namespace quarn_download_plan::naming {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view strip_leading_zeros(std::string_view digits) {
  const auto first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
}

// Decimal strings without leading zeros compare by length, then bytewise.
bool digits_less(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

std::string increment(std::string_view digits) {
  std::string out(digits);
  for (auto i = out.size(); i-- > 0;) {
    if (out[i] != '9') {
      ++out[i];
      return out;
    }
    out[i] = '0';
  }
  return "1" + out;
}

bool valid_utf8(std::string_view text) {
  return foundation::invalid_utf8_offset(text) == std::string_view::npos;
}

bool is_plain_name(const std::filesystem::path& name) {
  return !name.empty() && name != "." && name != "..";
}

}  // namespace

std::string_view extension_of(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  if (name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  std::size_t length = 0;
  if (name.size() > 7 && (foundation::ascii_iends_with(name, ".tar.xz") || foundation::ascii_iends_with(name, ".tar.gz"))) {
    length = 7;
  } else if (name.size() > 8 && (foundation::ascii_iends_with(name, ".tar.bz2") || foundation::ascii_iends_with(name, ".tar.zst"))) {
    length = 8;
  } else {
    length = extension_of(name).size();
  }
  return {name.substr(0, name.size() - length), name.substr(name.size() - length)};
}

std::optional<std::pair<std::string_view, std::string_view>> split_copy_number(std::string_view text) {
  if (text.empty() || text.back() != ')') return std::nullopt;
  const auto inner = text.substr(0, text.size() - 1);
  const auto open = inner.rfind(" (");
  if (open == std::string_view::npos) return std::nullopt;
  const auto digits = inner.substr(open + 2);
  if (!all_digits(digits)) return std::nullopt;
  return std::pair{text.substr(0, open), digits};
}

std::string numbered_name(std::string_view name) {
  std::string_view first = "0";
  std::string_view rest = name;
  if (const auto copy = split_copy_number(name)) {
    first = copy->second;
    rest = copy->first;
  }
  auto [stem, extension] = split_extension(rest);
  std::string_view second = "0";
  if (const auto copy = split_copy_number(stem)) {
    second = copy->second;
    stem = copy->first;
  }
  first = strip_leading_zeros(first);
  second = strip_leading_zeros(second);
  const auto larger = digits_less(first, second) ? second : first;
  std::string out(stem);
  out += " (";
  out += increment(larger);
  out += ')';
  out += extension;
  return out;
}

std::filesystem::path partial_path(const std::filesystem::path& destination) {
  const auto name = destination.filename();
  const std::string plain = is_plain_name(name) ? name.string() : std::string();
  auto out = destination;
  out.replace_filename(plain + ".download");
  return out;
}

std::optional<std::filesystem::path> target_of_partial(const std::filesystem::path& path) {
  const auto name = path.filename();
  if (!is_plain_name(name)) return std::nullopt;
  const std::string text = name.string();
  if (!valid_utf8(text)) return std::nullopt;
  std::size_t cut = 0;
  if (text.size() >= 10 && text.ends_with(".download")) {
    cut = 9;
  } else if (text.size() >= 6 && text.ends_with(".part")) {
    cut = 5;
  } else {
    return std::nullopt;
  }
  auto out = path;
  out.replace_filename(text.substr(0, text.size() - cut));
  return out;
}

}  // namespace quarn_download_plan::naming

namespace quarn_download_plan {

std::optional<std::uint64_t> content_range_total(std::string_view value) {
  // Trailing white space of any kind; what leads the value never reaches the total.
  value = foundation::trim_unicode_space(value);
  const auto slash = value.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto digits = value.substr(slash + 1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t total = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (total > (UINT64_MAX - digit) / 10) return std::nullopt;
    total = total * 10 + digit;
  }
  return total;
}

}  // namespace quarn_download_plan
