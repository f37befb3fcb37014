#pragma once

#include <expected>
#include <string_view>

#include "quarn_launch/choose.hpp"
#include "quarn_launch/errors.hpp"

// Creating a project through an editor: the editor and the target folder are
// checked, a connected editor may take the create, else the editor starts
// with a create command line. Blocks on the file system and child
// processes: run it off the main thread.
namespace quarn_launch {

inline constexpr std::string_view kCreateLaunchKindId = "create-project-in-vorna-editor";

// Success when a connected editor took the create or the editor started;
// the project need not exist yet.
std::expected<void, Failure> create_project_in_editor(const InstalledEditor& editor, std::string_view template_path,
                                                      std::string_view project_path, std::string_view organization_id,
                                                      std::string_view cloud_project_id, bool version_control);

}  // namespace quarn_launch
