#pragma once

// Deleting the files a module installed, only inside the editor folder:
// each target is checked, then deleted relative to directory handles held
// from "/" down to its parent, none of them opened through a link, so that a
// link planted or a folder swapped after the checks cannot lead outside.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quarn_install_state {

struct ModuleTargetRefusal {
  enum class Kind : std::uint8_t { OutsideEditor, ResolvesOutside, SharedLocation, Unresolvable };
  Kind kind = Kind::OutsideEditor;
  std::filesystem::path target;  // the folder that could not be resolved for Unresolvable
  std::filesystem::path folder;
  std::error_code source;
  std::string text() const;
};

struct ModuleTargetError {
  enum class Kind : std::uint8_t {
    Refused,      // the refusal
    PinOpen,      // "could not hold <path> in place: <error>"
    PinMoved,     // "refusing to remove under <path>: it moved after it was checked"
    DeleteSymlink,  // "refusing to remove <path>: it is a symbolic link"
    DeleteInspect,  // "could not inspect <path>: <error>"
    DeleteRemove,   // "could not remove <path>: <error>"
  };
  Kind kind = Kind::Refused;
  std::optional<ModuleTargetRefusal> refusal;
  std::filesystem::path path;
  std::error_code error;
  std::string text() const;
};

// The first refusal among the targets, or none when each may be removed.
std::optional<ModuleTargetRefusal> check_module_targets(const std::vector<std::filesystem::path>& targets,
                                                        const std::filesystem::path& editor_folder,
                                                        std::string_view module_id,
                                                        const std::vector<std::filesystem::path>& other_paths);

// Deletes the target (a file, or a folder with its contents) inside the
// canonical editor folder; a target that is not there counts as removed.
std::optional<ModuleTargetError> remove_module_target(const std::filesystem::path& target,
                                                      const std::filesystem::path& editor_folder);

}  // namespace quarn_install_state
