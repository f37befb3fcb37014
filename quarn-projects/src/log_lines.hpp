#pragma once

#include <string_view>

// The projects component writes its log lines through the program's log
// hook; until start-up installs it, lines are dropped. The targets are the
// component's fixed ones, one for each of its modules.
namespace quarn_projects::detail {

inline constexpr std::string_view kProjectsTarget = "quarn-projects/src/projects";
inline constexpr std::string_view kExcludedTarget = "quarn-projects/src/excluded_projects";
inline constexpr std::string_view kRefreshTarget = "quarn-projects/src/project_refresh";
inline constexpr std::string_view kManifestTarget = "quarn-projects/src/project_manifest";

[[nodiscard]] bool logging_on();
void write_log(std::string_view target, std::string_view message);

}  // namespace quarn_projects::detail
