#pragma once

#include <optional>
#include <string>
#include <string_view>

// Build targets: the editor's platform identifiers, their display labels and
// which identifiers name the same platform.
namespace quarn_launch::build_target {

// The label of an identifier (exact, case-sensitive); none when absent,
// empty or unknown.
std::optional<std::string_view> find_build_target(const std::optional<std::string_view>& identifier);

// True when both are present, not empty and equal once each current
// identifier of an aliased platform is replaced by its legacy one.
bool same_build_target(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b);

}  // namespace quarn_launch::build_target
