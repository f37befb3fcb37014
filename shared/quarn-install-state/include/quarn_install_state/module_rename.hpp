#pragma once

#include <filesystem>
#include <system_error>

namespace quarn_install_state::module_rename {

// Moves an extracted module folder `from` to `to` (through a staging name
// beside `to`), replacing what is at `to`. A busy file is retried up to 20
// times with growing delays. `to` must lie inside `editor_folder`, since
// whatever stands there is deleted; otherwise nothing moves and the error is
// "operation not permitted". Nothing is done when a path is empty or `from`
// does not exist. Returns the error of the step that failed.
std::error_code rename_module_folder(const std::filesystem::path& from, const std::filesystem::path& to,
                                     const std::filesystem::path& editor_folder);

}  // namespace quarn_install_state::module_rename
