#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one parser and total order for semantic-version texts ("1.4.0",
// "v2.0.0-rc.1+build.7") shared by plug-ins, package manifests, templates
// and the update feed. Editor versions ("6000.0.1f1") are not such texts.
//
// Read leniently: surrounding Unicode white space and one leading lower-case
// "v" are ignored, build metadata is checked and dropped, a text may be at
// most 256 bytes, and each core number stays below 2^53.
namespace quarn_plugins::version {

inline constexpr std::size_t kMaxVersionTextBytes = 256;
inline constexpr std::uint64_t kNumberLimit = 9'007'199'254'740'992ULL;  // 2^53, excluded

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // empty for a release

  friend bool operator==(const Version&, const Version&) = default;
};

[[nodiscard]] std::optional<Version> parse_lenient(std::string_view text);
// One core number: digits only, no leading zero (but "0"), below 2^53.
[[nodiscard]] std::optional<std::uint64_t> parse_number(std::string_view text);
// Semantic-version precedence; a release is above its pre-releases.
[[nodiscard]] std::strong_ordering compare(const Version& a, const Version& b);
// None when either text is not a version.
[[nodiscard]] std::optional<std::strong_ordering> compare_strings(std::string_view a, std::string_view b);
// By compare when both parse, else by the raw bytes (untrimmed).
[[nodiscard]] std::strong_ordering compare_or_bytes(std::string_view a, std::string_view b);
// A version that needs no leniency: no surrounding white space, no leading "v".
[[nodiscard]] bool is_canonical(std::string_view text);

}  // namespace quarn_plugins::version
