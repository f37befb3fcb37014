#pragma once

#include <optional>
#include <string>
#include <string_view>

// Whether a project is open in an editor right now, probed without the
// editor's help; probes of one path text never overlap inside the process.
namespace quarn_projects {

bool is_project_locked(std::string_view project_path);

// The path of the one registered project that is open in an editor, when
// exactly one is.
std::optional<std::string> sole_open_project();

}  // namespace quarn_projects
