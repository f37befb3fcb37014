#pragma once

// Deleting the files a module installed, only inside the editor folder:
// each target is checked, then deleted relative to directory handles held
// from "/" down to its parent, none of them opened through a link, so that a
// link planted or a folder swapped after the checks cannot lead outside.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "foundation/unique_fd.hpp"

namespace quarn_install_state {

// Why a target must not be deleted.
struct ModuleTargetRefusal {
  enum class Kind : std::uint8_t { OutsideEditor, ResolvesOutside, SharedLocation, Unresolvable };
  Kind kind = Kind::OutsideEditor;
  std::filesystem::path target;  // the folder that could not be resolved for Unresolvable
  std::filesystem::path folder;
  std::error_code source;
  std::string text() const;
};

// The folders leading to the target could not be held open.
struct PinError {
  enum class Kind : std::uint8_t {
    Open,   // "could not hold <path> in place: <error>"
    Moved,  // "refusing to remove under <path>: it moved after it was checked"
  };
  Kind kind = Kind::Open;
  std::filesystem::path path;
  std::error_code error;
  std::string text() const;
};

// The last step, deleting the entry itself, failed.
struct DeleteError {
  enum class Kind : std::uint8_t {
    Symlink,  // "refusing to remove <path>: it is a symbolic link"
    Inspect,  // "could not inspect <path>: <error>"
    Remove,   // "could not remove <path>: <error>"
  };
  Kind kind = Kind::Remove;
  std::filesystem::path path;
  std::error_code error;
  std::string text() const;
};

// Refused, Pin or Delete; its text is the inner error's.
struct EditorRemovalError {
  std::variant<ModuleTargetRefusal, PinError, DeleteError> error;
  std::string text() const;
};

// The error a walk gives for a path that holds anything but plain names:
// "the path is not canonical", equivalent to std::errc::invalid_argument.
std::error_code not_canonical_error();

// The first refusal among the targets, or none when each may be removed.
std::optional<ModuleTargetRefusal> check_module_targets(const std::vector<std::filesystem::path>& targets,
                                                        const std::filesystem::path& editor_folder,
                                                        std::string_view module_id,
                                                        const std::vector<std::filesystem::path>& other_paths);

// Deletes the target (a file, or a folder with its contents) inside the
// canonical editor folder; a target that is not there counts as removed.
std::optional<EditorRemovalError> remove_module_target(const std::filesystem::path& target,
                                                       const std::filesystem::path& editor_folder);
// The same, running `between_check_and_walk` after the target was resolved
// and before the folders down to its parent are opened: the window in which
// another program may swap a folder for a link.
std::optional<EditorRemovalError> remove_module_target(const std::filesystem::path& target,
                                                       const std::filesystem::path& editor_folder,
                                                       const std::function<void()>& between_check_and_walk);

// The steps, for callers and tests that need one of them.

// Whether the path's parent resolves to the folder or below it (a parent
// that does not exist does); false for a path that is itself a link.
std::variant<bool, std::error_code> parent_resolves_inside(const std::filesystem::path& path,
                                                           const std::filesystem::path& folder);
// Where the target really is (its parent resolved, its own name kept), none
// when its parent does not exist, or the refusal.
std::variant<std::filesystem::path, std::monostate, ModuleTargetRefusal> resolve_module_target(
    const std::filesystem::path& target, const std::filesystem::path& editor_folder);
// Opens each plain-name component below `handle` as a path-only handle
// without following a link; `handle` is consumed.
std::variant<foundation::UniqueFd, std::error_code> open_dir_no_follow(foundation::UniqueFd handle,
                                                                       const std::filesystem::path& relative);
// Deletes the entry `name` of the folder held by `handle`: a folder with its
// contents, a file, never a link. A missing entry counts as deleted.
std::optional<DeleteError> remove_entry_at(int handle, const std::string& name, const std::filesystem::path& shown_path);

}  // namespace quarn_install_state
