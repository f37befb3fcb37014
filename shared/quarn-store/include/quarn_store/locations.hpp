#pragma once

// The folders the user chose: where new editors go, where downloads are
// kept, where new projects go by default and where custom templates live.
// Each setter checks the folder (an existing directory the user can write
// to), writes its document and returns the text it stored.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_store/error.hpp"

namespace quarn_store {

// The subfolder a chosen download folder receives.
inline constexpr std::string_view kDownloadSubfolder = "Vorna Quarn";

// `secondaryInstallPath`: the whole document becomes the folder text.
[[nodiscard]] std::expected<std::string, StoreError> set_secondary_install_path(std::string_view folder);
// `projectDir`: `directoryPath` := the folder.
[[nodiscard]] std::expected<std::string, StoreError> set_project_dir(std::string_view folder);
// `templatesSettings`: `defaultPath` := the folder, `sources` added empty
// when missing.
[[nodiscard]] std::expected<std::string, StoreError> set_templates_default_path(std::string_view folder);

// `secondaryDownloadLocation`: the chosen folder, or its "Vorna Quarn"
// subfolder (made here), as `download_folder_for` decides.
[[nodiscard]] std::expected<std::string, StoreError> set_download_location(const std::filesystem::path& chosen);
// `secondaryDownloadLocation` in `directory`: `path` := the folder text, with
// no test of the folder.
[[nodiscard]] std::expected<void, StoreError> write_download_location(const std::filesystem::path& directory,
                                                                      std::string_view folder);
// The chosen folder itself when it is the default folder, or when it is the
// folder stored before and already named "Vorna Quarn"; else its "Vorna
// Quarn" subfolder. Folders compare as texts without trailing separators.
std::filesystem::path download_folder_for(const std::filesystem::path& chosen, const std::filesystem::path& fallback,
                                          const std::optional<std::filesystem::path>& previous);

}  // namespace quarn_store
