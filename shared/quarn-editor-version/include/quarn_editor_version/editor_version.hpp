#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Editor version texts (2022.3.5f1, 6000.0.23f1): the one parser and the one
// order that every list of editors, releases and projects uses. Every function
// here is a pure function of its arguments.
namespace quarn_editor_version {

// The parsed form of a version text. The numbers are doubles on purpose: a
// digit run longer than a double's precision keeps its leading digits and a
// run too large becomes +infinity, so no text ever fails on overflow.
struct EditorVersion {
  double major = 0;
  double minor = 0;
  double patch = 0;
  char32_t letter = U'f';  // a, b, c, f, p or '|'
  double build = 0;

  // Ascending natural order: older versions first (the opposite direction of
  // compare_versions).
  friend std::partial_ordering operator<=>(const EditorVersion&, const EditorVersion&) = default;
  friend bool operator==(const EditorVersion&, const EditorVersion&) = default;
};

// The lenient key for tests of the form "version at least X".
struct VersionSortKey {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  char32_t letter = U' ';  // first ASCII letter as written, space when none
  std::uint64_t build = 0;

  friend std::strong_ordering operator<=>(const VersionSortKey&, const VersionSortKey&) = default;
  friend bool operator==(const VersionSortKey&, const VersionSortKey&) = default;
};

struct LtsRow {
  std::string_view stream_name;
  std::string_view first;  // inclusive
  std::string_view end;    // exclusive
};

// The long-term-support streams that the year-based rules do not cover.
inline constexpr std::array<LtsRow, 3> lts_table{{
    {"Vorna 6.0 LTS", "6000.0.23f1", "6000.1.0a2"},
    {"Vorna 6.3 LTS", "6000.3.0f1", "6000.4.0a1"},
    {"Vorna 6.7 LTS", "6000.7.0f1", "6000.8.0a1"},
}};

// Reads major "." minor "." patch letter build from the start of the text and
// ignores whatever follows the build number. Allocates nothing.
[[nodiscard]] std::optional<EditorVersion> parse_version(std::string_view text);

// The total order of version lists, newest first: "less" means a is listed
// before b. Texts that are not versions come after every version, in
// ascending byte order. Allocates nothing, so it serves as a sort comparator.
[[nodiscard]] std::weak_ordering compare_versions(std::string_view a, std::string_view b);

// compare_versions as the "less" predicate of the standard algorithms.
struct NewestFirst {
  bool operator()(std::string_view a, std::string_view b) const { return compare_versions(a, b) < 0; }
};

[[nodiscard]] VersionSortKey version_sort_key(std::string_view text);

// "2022.3" for "2022.3.5f1"; none when the text does not parse.
[[nodiscard]] std::optional<std::string> major_minor(std::string_view text);

[[nodiscard]] bool is_lts(std::string_view text);
[[nodiscard]] bool in_lts_table(std::span<const LtsRow> rows, std::string_view text);

// True when the whole text is a version and nothing else (an optional cN
// suffix allowed), as folder and file names must be.
[[nodiscard]] bool is_strict_version(std::string_view text);

// 6.0.23f1 -> 6000.0.23f1, 6 -> 6000; every other text comes back unchanged.
[[nodiscard]] std::string expand_short_major(std::string_view text);

// Prints a number the way ECMAScript's Number::toString does in radix 10, so
// 2022 prints as "2022".
[[nodiscard]] std::string format_number(double value);

// Consumes the run of ASCII digits at the front of the cursor and returns its
// value, rounded to the nearest double (+infinity when too large); none, with
// the cursor unmoved, when the cursor is not at a digit.
[[nodiscard]] std::optional<double> take_number(std::string_view& cursor);

}  // namespace quarn_editor_version
