#pragma once

// Removing one module of an installed editor: which paths are the module's,
// the checks that keep every deletion inside the editor folder, and the
// `modules.json` and `editors-v2` flags that follow.

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_editors/editor_list.hpp"

namespace quarn_editors {

struct ModuleRemovalPlan {
  std::filesystem::path folder;
  std::filesystem::path canonical_folder;
  std::string module_id;
  std::vector<std::filesystem::path> targets;
  std::set<std::string> dependants;  // also marked not installed
};

struct ModuleRemovalError {
  std::string message;
  std::string cause;
  std::string text() const;
};

// "{VORNA_PATH}" in `destination` and `renameTo` replaced by the folder.
ModuleRecord expand_module_paths(std::string_view folder_text, const ModuleRecord& module);
bool module_has_removable_files(const ModuleRecord& module, const std::vector<ModuleRecord>& others);
// Whether the modules dialog offers the removal (no file is touched).
bool can_remove_module(const InstalledEditor& editor, std::string_view module_id);

[[nodiscard]] std::expected<ModuleRemovalPlan, ModuleRemovalError> plan_module_removal(
    std::string_view version, std::string_view module_id, std::optional<std::string_view> location);
[[nodiscard]] std::expected<void, ModuleRemovalError> apply_module_removal(const ModuleRemovalPlan& plan);
// Plan, apply, then the located entries take the new flags (a failure there
// is logged).
[[nodiscard]] std::expected<void, ModuleRemovalError> remove_editor_module(std::string_view version,
                                                                           std::string_view module_id,
                                                                           std::optional<std::string_view> location);

}  // namespace quarn_editors
