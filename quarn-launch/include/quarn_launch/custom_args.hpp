#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A project's own extra editor arguments, and the switch that keeps a
// confirmed editor upgrade from being asked about again.
namespace quarn_launch::custom_args {

inline constexpr std::string_view kSkipUpgradeDialogs = "-skipUpgradeDialogs";

// Splits a stored argument line the way a shell would (quotes join,
// backslash escapes a double quote only inside double quotes).
std::vector<std::string> split_args(std::string_view line);

// The arguments for the command line: the split stored line, plus the skip
// switch when the user confirmed moving the project from `confirmed_version`
// (still what the project folder records) to the newer editor version.
std::vector<std::string> editor_custom_args(std::string_view project_path, const std::optional<std::string>& line,
                                            const std::optional<std::string>& confirmed_version,
                                            std::string_view editor_version);

// True when both texts are full editor versions and `a` is older than `b`.
bool is_older_version(std::string_view a, std::string_view b);

}  // namespace quarn_launch::custom_args
