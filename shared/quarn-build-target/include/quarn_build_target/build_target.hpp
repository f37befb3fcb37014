#pragma once

// The active build target of a project, read from the bytes of its
// Library/EditorUserBuildSettings.asset.

#include <string>
#include <string_view>

namespace quarn_build_target::build_target {

struct ActiveBuildTarget {
  enum class Kind { Found, NotSet, Unreadable };
  Kind kind = Kind::NotSet;
  std::string name;  // Found only: "StandaloneLinux64", "Android", ...
  friend bool operator==(const ActiveBuildTarget&, const ActiveBuildTarget&) = default;
};

ActiveBuildTarget read_active_build_target(std::string_view bytes);

// The name of a build target number, or empty when it has none.
std::string_view build_target_name(long long number);

}  // namespace quarn_build_target::build_target
