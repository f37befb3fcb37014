// libFuzzer target for the version parser and order. It checks properties
// rather than crashes alone: the order is a total order, strict versions
// parse, and printed numbers read back as the same value.

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quarn_editor_version/editor_version.hpp"

namespace qev = quarn_editor_version;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

int sign(std::weak_ordering order) { return order < 0 ? -1 : order > 0 ? 1 : 0; }

void check_number_round_trip(double value) {
  std::string text = qev::format_number(value);
  if (text == "Infinity") return;
  double back = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), back);
  check(error == std::errc() && end == text.data() + text.size() && back == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Three texts separated by NUL bytes; missing ones are empty.
  std::string_view parts[3];
  for (auto& part : parts) {
    auto nul = input.find('\0');
    part = input.substr(0, nul);
    input = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  }
  auto [a, b, c] = parts;

  auto parsed = qev::parse_version(a);
  if (qev::is_strict_version(a)) check(parsed.has_value());
  check(qev::major_minor(a).has_value() == parsed.has_value());
  if (parsed) {
    check_number_round_trip(parsed->major);
    check_number_round_trip(parsed->minor);
    check_number_round_trip(parsed->patch);
    check_number_round_trip(parsed->build);
  }
  (void)qev::is_lts(a);
  (void)qev::version_sort_key(a);
  std::string expanded = qev::expand_short_major(a);
  if (expanded != a) {
    // d000 followed by the text from the first dot on.
    auto dot = a.find('.');
    std::string_view rest = dot == std::string_view::npos ? std::string_view() : a.substr(dot);
    check(expanded.size() == 4 + rest.size() && expanded[0] >= '1' && expanded[0] <= '9');
    check(std::string_view(expanded).substr(1, 3) == "000" && std::string_view(expanded).substr(4) == rest);
  }

  int ab = sign(qev::compare_versions(a, b));
  int ba = sign(qev::compare_versions(b, a));
  check(ab == -ba);
  check(sign(qev::compare_versions(a, a)) == 0);
  int bc = sign(qev::compare_versions(b, c));
  int ac = sign(qev::compare_versions(a, c));
  if (ab <= 0 && bc <= 0) check(ac <= 0);
  if (ab == 0 && bc == 0) check(ac == 0);
  return 0;
}
