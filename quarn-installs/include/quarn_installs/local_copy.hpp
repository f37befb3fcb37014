#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "quarn_installs/transfer.hpp"
#include "quarn_proc/os_error.hpp"

// Copies of payloads named by a local release manifest: checked against the
// manifest's folder, opened without following any link and copied into the
// partial file on a thread of their own.
namespace quarn_installs::downloads_local_copy {

std::expected<LocalCopyHandle, quarn_proc::OsError> open_local_source(std::string_view location,
                                                                      const std::filesystem::path& destination,
                                                                      const std::optional<std::filesystem::path>& manifest_dir);

// The folder joined with the relative path when every component is a plain
// name, no component is a link, the folders are folders and the last is a
// regular file.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& canonical_folder,
                                                    const std::filesystem::path& relative);

bool same_file(const std::filesystem::path& path, dev_t device, ino_t inode);

}  // namespace quarn_installs::downloads_local_copy
