#include "quarn_install_state/editor_folder_check.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "foundation/utf8.hpp"
#include "quarn_editor_discovery/discovery.hpp"

namespace quarn_install_state {
namespace {

namespace fs = std::filesystem;
using Kind = EditorFolderError::Kind;

std::string quoted(const fs::path& path) { return "\"" + foundation::lossy_utf8_per_byte(path.native()) + "\""; }

EditorFolderError refusal(Kind kind, const fs::path& path) { return EditorFolderError{kind, path, {}, {}}; }

}  // namespace

std::string EditorFolderError::text() const {
  const std::string prefix = "refusing to uninstall: ";
  switch (kind) {
    case Kind::NotAbsolute: return prefix + "install root " + quoted(path) + " is not an absolute path";
    case Kind::ParentTraversal: return prefix + "install root " + quoted(path) + " contains a parent-directory traversal";
    case Kind::FilesystemRoot: return prefix + "install root " + quoted(path) + " is a filesystem root";
    case Kind::SymbolicLink: return prefix + "install root " + quoted(path) + " is a symbolic link";
    case Kind::NotDirectory: return prefix + "install root " + quoted(path) + " is not a directory";
    case Kind::NotVersionNamed: return prefix + "install root " + quoted(path) + " is not a version-named Editor folder";
    case Kind::NoEditorExecutable: return prefix + quoted(path) + " holds no Editor executable at " + quoted(executable);
    case Kind::ExecutableIsSymlink: return prefix + "the Editor executable at " + quoted(path) + " is a symbolic link";
    case Kind::WrongExecutableShape: return prefix + quoted(path) + " is not the expected Editor executable shape";
    case Kind::Io: break;
  }
  return "could not inspect " + foundation::lossy_utf8_per_byte(path.native()) + ": " + cause.message();
}

bool is_filesystem_root(const fs::path& path) { return path.has_root_directory() && !path.has_relative_path(); }

std::optional<EditorFolderError> check_editor_folder_path(const fs::path& path) {
  if (path.empty() || path.native().front() != '/') return refusal(Kind::NotAbsolute, path);
  for (const fs::path& part : path) {
    if (part == "..") return refusal(Kind::ParentTraversal, path);
  }
  if (is_filesystem_root(path)) return refusal(Kind::FilesystemRoot, path);
  return std::nullopt;
}

std::expected<std::optional<fs::path>, EditorFolderError> check_editor_folder(const fs::path& path,
                                                                               bool skip_name_check) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<fs::path>();
    return std::unexpected(EditorFolderError{Kind::Io, path, {}, std::error_code(errno, std::generic_category())});
  }
  if (S_ISLNK(info.st_mode)) return std::unexpected(refusal(Kind::SymbolicLink, path));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(refusal(Kind::NotDirectory, path));
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    return std::unexpected(EditorFolderError{Kind::Io, path, {}, std::error_code(errno, std::generic_category())});
  }
  const fs::path folder(resolved);
  if (auto refused = check_editor_folder_path(folder)) return std::unexpected(std::move(*refused));
  if (!skip_name_check) {
    const std::string name = foundation::lossy_utf8_per_byte(folder.filename().native());
    if (name.empty() || !quarn_editor_discovery::is_version_named(name, quarn_editor_discovery::kFolderReleaseLetters)) {
      return std::unexpected(refusal(Kind::NotVersionNamed, folder));
    }
  }
  const fs::path executable = quarn_editor_discovery::editor_executable_path(quarn_editor_discovery::Platform::Linux,
                                                                             folder.native());
  struct stat program {};
  if (::lstat(executable.c_str(), &program) != 0) {
    return std::unexpected(EditorFolderError{Kind::NoEditorExecutable, folder, executable, {}});
  }
  if (S_ISLNK(program.st_mode)) return std::unexpected(refusal(Kind::ExecutableIsSymlink, executable));
  if (!S_ISREG(program.st_mode)) return std::unexpected(refusal(Kind::WrongExecutableShape, executable));
  return std::optional<fs::path>(folder);
}

}  // namespace quarn_install_state
