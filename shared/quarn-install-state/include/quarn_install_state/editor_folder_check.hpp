#pragma once

// Proof that a folder about to be deleted as a whole is an editor folder:
// a lexical check of the recorded path, then a look at the file system that
// refuses links, non-folders, folders without a version-shaped name and
// folders whose editor executable is missing or not a plain file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace quarn_install_state {

struct EditorFolderError {
  enum class Kind : std::uint8_t {
    NotAbsolute,
    ParentTraversal,
    FilesystemRoot,
    SymbolicLink,
    NotDirectory,
    NotVersionNamed,
    NoEditorExecutable,
    ExecutableIsSymlink,
    WrongExecutableShape,
    Io,
  };
  Kind kind = Kind::Io;
  std::filesystem::path path;        // the folder (the executable for the two executable kinds)
  std::filesystem::path executable;  // NoEditorExecutable only
  std::error_code cause;             // Io only
  // "refusing to uninstall: install root "<path>" is a symbolic link", ...;
  // "could not inspect <path>: <error>" for Io.
  std::string text() const;
};

// True for a path without a parent: the root directory itself.
bool is_filesystem_root(const std::filesystem::path& path);

// Empty or relative: NotAbsolute; a ".." component: ParentTraversal; the
// root: FilesystemRoot. Touches nothing.
std::optional<EditorFolderError> check_editor_folder_path(const std::filesystem::path& path);

// The canonical folder when every check passes; none when the folder does
// not exist; otherwise why it may not be deleted. The folder itself is not
// followed when it is a link; `skip_name_check` is for custom builds, whose
// folder is named after their recorded version.
std::expected<std::optional<std::filesystem::path>, EditorFolderError> check_editor_folder(
    const std::filesystem::path& path, bool skip_name_check);

}  // namespace quarn_install_state
