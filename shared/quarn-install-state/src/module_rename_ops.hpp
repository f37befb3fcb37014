#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>

namespace quarn_install_state::module_rename {

// The file operations of a rename, replaceable so that busy files can be
// played in tests.
struct FileOps {
  std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)> rename;
  std::function<void(std::chrono::milliseconds)> sleep;
};

FileOps system_file_ops();

std::error_code rename_module_folder_with(const std::filesystem::path& from, const std::filesystem::path& to,
                                          const std::filesystem::path& editor_folder, const FileOps& ops);

}  // namespace quarn_install_state::module_rename
