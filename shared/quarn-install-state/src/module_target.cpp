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

EditorRemovalError pin_error(const fs::path& path, std::error_code error) {
  if (error == std::errc::not_a_directory || error == std::errc::too_many_symbolic_link_levels) {
    return {PinError{PinError::Kind::Moved, path, {}}};
  }
  return {PinError{PinError::Kind::Open, path, error}};
}

EditorRemovalError refused(ModuleTargetRefusal refusal) { return {std::move(refusal)}; }

class NotCanonicalCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "module target"; }
  std::string message(int) const override { return "the path is not canonical"; }
  std::error_condition default_error_condition(int) const noexcept override {
    return std::make_error_condition(std::errc::invalid_argument);
  }
};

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

std::string PinError::text() const {
  if (kind == Kind::Moved) return "refusing to remove under " + shown(path) + ": it moved after it was checked";
  return "could not hold " + shown(path) + " in place: " + error.message();
}

std::string DeleteError::text() const {
  switch (kind) {
    case Kind::Symlink: return "refusing to remove " + shown(path) + ": it is a symbolic link";
    case Kind::Inspect: return "could not inspect " + shown(path) + ": " + error.message();
    case Kind::Remove: break;
  }
  return "could not remove " + shown(path) + ": " + error.message();
}

std::string EditorRemovalError::text() const {
  return std::visit([](const auto& inner) { return inner.text(); }, error);
}

std::error_code not_canonical_error() {
  static const NotCanonicalCategory category;
  return std::error_code(1, category);
}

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

std::variant<foundation::UniqueFd, std::error_code> open_dir_no_follow(foundation::UniqueFd handle,
                                                                       const fs::path& relative) {
  if (relative == ".") return handle;
  for (const fs::path& part : relative) {
    if (part.empty()) continue;
    if (!plain_name(part) || part == "/") return not_canonical_error();
    const int next = ::openat(handle.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) return last_error();
    handle = foundation::UniqueFd(next);
  }
  return handle;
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

std::variant<fs::path, std::monostate, ModuleTargetRefusal> resolve_module_target(const fs::path& target,
                                                                                 const fs::path& editor_folder) {
  if (!plain_name(target.filename()) || !target.has_relative_path()) {
    return Refusal{Refusal::Kind::OutsideEditor, target, editor_folder, {}};
  }
  std::error_code error;
  const auto parent = real_path(target.parent_path(), error);
  if (!parent) {
    if (error == std::errc::no_such_file_or_directory) return std::monostate{};
    return Refusal{Refusal::Kind::Unresolvable, target.parent_path(), {}, error};
  }
  const auto real_folder = real_path(editor_folder, error);
  if (!real_folder) return Refusal{Refusal::Kind::Unresolvable, editor_folder, {}, error};
  if (!same_or_inside(*parent, *real_folder)) return Refusal{Refusal::Kind::ResolvesOutside, target, editor_folder, {}};
  return *parent / target.filename();
}

std::optional<DeleteError> remove_entry_at(int handle, const std::string& name, const fs::path& shown_path) {
  struct stat info {};
  if (::fstatat(handle, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return DeleteError{DeleteError::Kind::Inspect, shown_path, last_error()};
  }
  if (S_ISLNK(info.st_mode)) return DeleteError{DeleteError::Kind::Symlink, shown_path, {}};
  if (S_ISDIR(info.st_mode)) {
    if (const std::error_code failed = remove_tree_at(handle, name)) {
      return DeleteError{DeleteError::Kind::Remove, shown_path, failed};
    }
    return std::nullopt;
  }
  if (::unlinkat(handle, name.c_str(), 0) != 0 && errno != ENOENT) {
    return DeleteError{DeleteError::Kind::Remove, shown_path, last_error()};
  }
  return std::nullopt;
}

std::optional<EditorRemovalError> remove_module_target(const fs::path& target, const fs::path& editor_folder) {
  return remove_module_target(target, editor_folder, {});
}

std::optional<EditorRemovalError> remove_module_target(const fs::path& target, const fs::path& editor_folder,
                                                       const std::function<void()>& between_check_and_walk) {
  // A folder that is gone, or that vanished while being walked, leaves
  // nothing to remove.
  const auto walk_failed = [](const fs::path& path, std::error_code error) -> std::optional<EditorRemovalError> {
    if (error == std::errc::no_such_file_or_directory) return std::nullopt;
    return pin_error(path, error);
  };
  if (editor_folder.native().empty() || editor_folder.native().front() != '/') {
    return walk_failed(editor_folder, not_canonical_error());
  }
  const int root = ::open("/", O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return walk_failed(editor_folder, last_error());
  auto folder_handle = open_dir_no_follow(foundation::UniqueFd(root), editor_folder.relative_path());
  if (const auto* error = std::get_if<std::error_code>(&folder_handle)) return walk_failed(editor_folder, *error);

  auto resolution = resolve_module_target(target, editor_folder);
  if (auto* refusal = std::get_if<ModuleTargetRefusal>(&resolution)) return refused(std::move(*refusal));
  if (std::holds_alternative<std::monostate>(resolution)) return std::nullopt;
  const fs::path resolved = std::move(std::get<fs::path>(resolution));
  // The walk goes down from the folder as passed, so the resolved parent
  // must lie under that very path, not only under its real place.
  const fs::path parent = resolved.parent_path();
  if (!plain_name(resolved.filename()) || !resolved.has_relative_path() || !same_or_inside(parent, editor_folder)) {
    return refused(Refusal{Refusal::Kind::ResolvesOutside, target, editor_folder, {}});
  }
  if (between_check_and_walk) between_check_and_walk();
  auto parent_handle = open_dir_no_follow(std::move(std::get<foundation::UniqueFd>(folder_handle)),
                                          parent.lexically_relative(editor_folder));
  if (const auto* failed = std::get_if<std::error_code>(&parent_handle)) return walk_failed(parent, *failed);
  const foundation::UniqueFd held = std::move(std::get<foundation::UniqueFd>(parent_handle));
  if (auto failed = remove_entry_at(held.get(), resolved.filename().native(), resolved)) {
    return EditorRemovalError{std::move(*failed)};
  }
  return std::nullopt;
}

}  // namespace quarn_install_state
