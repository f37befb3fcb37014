#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "quarn_proc/os_error.hpp"

namespace quarn_install_state {

// Writes metadata.quarn.json, then modules.json, into an editor folder, each
// replaced whole (its folder made first when missing); the first error ends
// the work.
std::expected<void, quarn_proc::OsError> write_registration_files(const std::filesystem::path& editor_folder,
                                                                  std::string_view metadata, std::string_view modules);

}  // namespace quarn_install_state
