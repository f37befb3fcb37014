#include "quarn_install_state/module_target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <variant>

#include "foundation/unique_fd.hpp"
#include "foundation/utf8.hpp"
#include "quarn_install_state/module_layout.hpp"
#include "quarn_install_state/remove_tree.hpp"

namespace quarn_install_state {
namespace {

namespace fs = std::filesystem;
using Refusal = ModuleTargetRefusal;
using Error = ModuleTargetError;

std::string shown(const fs::path& path) { return foundation::lossy_utf8_per_byte(path.native()); }
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::optional<fs::path> real_path(const fs::path& path, std::error_code& error) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    error = last_error();
    return std::nullopt;
  }
  return fs::path(resolved);
}

bool plain_name(const fs::path& name) { return !name.empty() && name != "." && name != ".."; }

// Equal as bytes, or component by component ("." and empty parts aside).
bool same_components(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) return true;
  const auto parts = [](const fs::path& path) {
    std::vector<std::string> out;
    for (const fs::path& part : path) {
      if (!part.empty() && part != ".") out.push_back(part.native());
    }
    return out;
  };
  return parts(a) == parts(b);
}

bool same_or_inside(const fs::path& path, const fs::path& base) {
  return same_components(path, base) || is_strictly_inside(path, base);
}

// True, false, or the error of resolving the parent.
std::variant<bool, std::error_code> parent_resolves_inside(const fs::path& path, const fs::path& folder) {
  std::error_code error;
  const auto real_folder = real_path(folder, error);
  if (!real_folder) return false;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return false;
  if (!path.has_relative_path() || path.parent_path() == path) return false;
  const auto parent = real_path(path.parent_path(), error);
  if (!parent) {
    if (error == std::errc::no_such_file_or_directory) return true;
    return error;
  }
  return same_or_inside(*parent, *real_folder);
}

// Opens each plain-name component below `handle` without following a link.
std::variant<foundation::UniqueFd, std::error_code> open_dir_no_follow(foundation::UniqueFd handle,
                                                                       const fs::path& relative) {
  if (relative == ".") return handle;
  for (const fs::path& part : relative) {
    if (part.empty()) continue;
    if (!plain_name(part) || part == "/") return std::make_error_code(std::errc::invalid_argument);
    const int next = ::openat(handle.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) return last_error();
    handle = foundation::UniqueFd(next);
  }
  return handle;
}

Error pin_error(const fs::path& path, std::error_code error) {
  if (error == std::errc::not_a_directory || error == std::errc::too_many_symbolic_link_levels) {
    return Error{Error::Kind::PinMoved, std::nullopt, path, {}};
  }
  return Error{Error::Kind::PinOpen, std::nullopt, path, error};
}

}  // namespace

std::string ModuleTargetRefusal::text() const {
  switch (kind) {
    case Kind::OutsideEditor: return "target \"" + shown(target) + "\" is outside editor \"" + shown(folder) + "\"";
    case Kind::ResolvesOutside: return "target \"" + shown(target) + "\" resolves outside editor \"" + shown(folder) + "\"";
    case Kind::SharedLocation: return "target \"" + shown(target) + "\" is a shared location containing other installed modules";
    case Kind::Unresolvable: break;
  }
  return "could not resolve " + shown(target) + ": " + source.message();
}

std::string ModuleTargetError::text() const {
  switch (kind) {
    case Kind::Refused: return refusal ? refusal->text() : std::string();
    case Kind::PinOpen: return "could not hold " + shown(path) + " in place: " + error.message();
    case Kind::PinMoved: return "refusing to remove under " + shown(path) + ": it moved after it was checked";
    case Kind::DeleteSymlink: return "refusing to remove " + shown(path) + ": it is a symbolic link";
    case Kind::DeleteInspect: return "could not inspect " + shown(path) + ": " + error.message();
    case Kind::DeleteRemove: break;
  }
  return "could not remove " + shown(path) + ": " + error.message();
}

std::optional<ModuleTargetRefusal> check_module_targets(const std::vector<fs::path>& targets, const fs::path& editor_folder,
                                                        std::string_view module_id,
                                                        const std::vector<fs::path>& other_paths) {
  if (targets.empty()) return std::nullopt;
  for (const fs::path& other : other_paths) {
    for (const fs::path& part : other) {
      if (part == "..") return Refusal{Refusal::Kind::SharedLocation, targets.front(), {}, {}};
    }
  }
  const bool exempt = platform_support_folder(module_id) || parse_os_backend_id(module_id);
  for (const fs::path& target : targets) {
    if (!is_strictly_inside(target, editor_folder)) return Refusal{Refusal::Kind::OutsideEditor, target, editor_folder, {}};
    const auto inside = parent_resolves_inside(target, editor_folder);
    if (const auto* error = std::get_if<std::error_code>(&inside)) {
      return Refusal{Refusal::Kind::Unresolvable, target.has_relative_path() ? target.parent_path() : target, {}, *error};
    }
    if (!std::get<bool>(inside)) return Refusal{Refusal::Kind::ResolvesOutside, target, editor_folder, {}};
    if (exempt) continue;
    for (const fs::path& other : other_paths) {
      if (same_components(other, target) || is_strictly_inside(other, target)) {
        return Refusal{Refusal::Kind::SharedLocation, target, {}, {}};
      }
    }
  }
  return std::nullopt;
}

std::optional<ModuleTargetError> remove_module_target(const fs::path& target, const fs::path& editor_folder) {
  if (editor_folder.native().empty() || editor_folder.native().front() != '/') {
    return pin_error(editor_folder, std::make_error_code(std::errc::invalid_argument));
  }
  const int root = ::open("/", O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return pin_error(editor_folder, last_error());
  auto folder_handle = open_dir_no_follow(foundation::UniqueFd(root), editor_folder.relative_path());
  if (const auto* error = std::get_if<std::error_code>(&folder_handle)) {
    if (*error == std::errc::no_such_file_or_directory) return std::nullopt;
    return pin_error(editor_folder, *error);
  }
  // Where the target really is: its parent resolved, its own name kept.
  if (!plain_name(target.filename()) || !target.has_relative_path()) {
    return Error{Error::Kind::Refused, Refusal{Refusal::Kind::OutsideEditor, target, editor_folder, {}}, {}, {}};
  }
  std::error_code error;
  const auto parent = real_path(target.parent_path(), error);
  if (!parent) {
    if (error == std::errc::no_such_file_or_directory) return std::nullopt;
    return Error{Error::Kind::Refused, Refusal{Refusal::Kind::Unresolvable, target.parent_path(), {}, error}, {}, {}};
  }
  const auto real_folder = real_path(editor_folder, error);
  if (!real_folder) {
    return Error{Error::Kind::Refused, Refusal{Refusal::Kind::Unresolvable, editor_folder, {}, error}, {}, {}};
  }
  if (!same_or_inside(*parent, *real_folder) || !same_or_inside(*parent, editor_folder)) {
    return Error{Error::Kind::Refused, Refusal{Refusal::Kind::ResolvesOutside, target, editor_folder, {}}, {}, {}};
  }
  const fs::path resolved = *parent / target.filename();
  auto parent_handle = open_dir_no_follow(std::move(std::get<foundation::UniqueFd>(folder_handle)),
                                          parent->lexically_relative(editor_folder));
  if (const auto* failed = std::get_if<std::error_code>(&parent_handle)) {
    if (*failed == std::errc::no_such_file_or_directory) return std::nullopt;
    return pin_error(*parent, *failed);
  }
  const foundation::UniqueFd& held = std::get<foundation::UniqueFd>(parent_handle);
  struct stat info {};
  if (::fstatat(held.get(), target.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return Error{Error::Kind::DeleteInspect, std::nullopt, resolved, last_error()};
  }
  if (S_ISLNK(info.st_mode)) return Error{Error::Kind::DeleteSymlink, std::nullopt, resolved, {}};
  if (S_ISDIR(info.st_mode)) {
    if (const std::error_code failed = remove_tree_at(held.get(), target.filename().native())) {
      return Error{Error::Kind::DeleteRemove, std::nullopt, resolved, failed};
    }
    return std::nullopt;
  }
  if (::unlinkat(held.get(), target.filename().c_str(), 0) != 0 && errno != ENOENT) {
    return Error{Error::Kind::DeleteRemove, std::nullopt, resolved, last_error()};
  }
  return std::nullopt;
}

}  // namespace quarn_install_state
