#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// The downloads panel's blocking steps that run on background tasks.
namespace quarn_zeph::ui::downloads {

// The folder of the installed editor of that version (and architecture,
// when one is asked), as the application's editor list answers it; none
// when that editor is not installed.
std::optional<std::filesystem::path> installed_editor_folder(std::string_view version,
                                                             std::optional<std::string_view> architecture);

}  // namespace quarn_zeph::ui::downloads
