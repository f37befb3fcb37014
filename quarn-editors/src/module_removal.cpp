#include "quarn_editors/module_removal.hpp"

#include <climits>
#include <cstdlib>

#include "foundation/log.hpp"
#include "foundation/utf8.hpp"
#include "quarn_editors/editor_store.hpp"
#include "quarn_editors/modules_file.hpp"
#include "quarn_install_state/module_layout.hpp"
#include "quarn_install_state/module_target.hpp"
#include "quarn_store/config_dir.hpp"

namespace quarn_editors {
namespace {

namespace fs = std::filesystem;
namespace state = quarn_install_state;

constexpr std::string_view kLogTarget = "quarn_editors::editors";
constexpr std::string_view kPlaceholder = "{VORNA_PATH}";

state::ModuleLayout layout_of(const ModuleRecord& module) {
  return {module.id, module.destination, module.renameTo, module.sync, module.parent};
}

std::vector<state::ModuleLayout> layouts_of(const std::vector<ModuleRecord>& modules) {
  std::vector<state::ModuleLayout> layouts;
  for (const ModuleRecord& module : modules) layouts.push_back(layout_of(module));
  return layouts;
}

std::optional<std::string> expanded(const std::optional<std::string>& text, std::string_view folder) {
  if (!text) return text;
  std::string out = *text;
  for (std::size_t at = 0; (at = out.find(kPlaceholder, at)) != std::string::npos; at += folder.size()) {
    out.replace(at, kPlaceholder.size(), folder);
  }
  return out;
}

ModuleRemovalError failure(std::string message, std::string cause = {}) { return {std::move(message), std::move(cause)}; }

std::string shown(const fs::path& path) { return foundation::lossy_utf8_per_byte(path.native()); }

}  // namespace

std::string ModuleRemovalError::text() const { return cause.empty() ? message : message + ": " + cause; }

ModuleRecord expand_module_paths(std::string_view folder_text, const ModuleRecord& module) {
  ModuleRecord out = module;
  out.destination = expanded(module.destination, folder_text);
  out.renameTo = expanded(module.renameTo, folder_text);
  return out;
}

bool module_has_removable_files(const ModuleRecord& module, const std::vector<ModuleRecord>& others) {
  return state::lives_in_editor_folder(layout_of(module), layouts_of(others));
}

bool can_remove_module(const InstalledEditor& editor, std::string_view module_id) {
  const ModuleRecord* module = nullptr;
  std::vector<ModuleRecord> others;
  for (const ModuleRecord& candidate : editor.modules) {
    if (candidate.id == module_id) {
      if (module == nullptr) module = &candidate;
    } else {
      others.push_back(candidate);
    }
  }
  return module != nullptr && module->installed && module_has_removable_files(*module, others);
}

std::expected<ModuleRemovalPlan, ModuleRemovalError> plan_module_removal(std::string_view version,
                                                                        std::string_view module_id,
                                                                        std::optional<std::string_view> location) {
  auto editors = installed_editors();
  if (!editors) return std::unexpected(failure(editors.error().text()));
  const InstalledEditor* selected = nullptr;
  for (const InstalledEditor& editor : *editors) {
    if (editor.version != version || (location && editor.location != *location)) continue;
    const bool listed = std::any_of(editor.modules.begin(), editor.modules.end(), [&](const ModuleRecord& module) {
      return module.id == module_id && module.installed;
    });
    if (!listed) continue;
    if (selected != nullptr) {
      return std::unexpected(failure(std::string(version) + " matches more than one install \u2014 cannot tell which to remove " +
                                     std::string(module_id) + " from"));
    }
    selected = &editor;
  }
  if (selected == nullptr) {
    return std::unexpected(failure(std::string(module_id) + " is not an installed module of " + std::string(version)));
  }
  const auto folder = editor_folder_of(selected->location);
  if (!folder) return std::unexpected(failure("could not derive the install folder of " + std::string(version)));

  const ModuleRecord* module = nullptr;
  std::vector<ModuleRecord> others;
  for (const ModuleRecord& candidate : selected->modules) {
    if (candidate.id == module_id) {
      if (module == nullptr) module = &candidate;
    } else {
      others.push_back(candidate);
    }
  }
  if (!module_has_removable_files(*module, others)) {
    return std::unexpected(failure("refusing to remove " + std::string(module_id) +
                                   ": Vorna Quarn manages no removable files for it inside the Editor"));
  }
  ModuleRemovalPlan plan;
  plan.folder = *folder;
  plan.module_id = std::string(module_id);
  for (const ModuleRecord& other : others) {
    if (other.sync == module_id || other.parent == module_id) plan.dependants.insert(other.id);
  }
  const std::string folder_text = shown(*folder);
  const ModuleRecord own = expand_module_paths(folder_text, *module);
  std::vector<ModuleRecord> expanded_others;
  for (const ModuleRecord& other : others) expanded_others.push_back(expand_module_paths(folder_text, other));

  auto targets = state::module_removal_paths(layout_of(own), state::playback_engines_dirs(*folder),
                                             layouts_of(expanded_others));
  if (!targets) return std::unexpected(failure(targets.error().text()));
  plan.targets = std::move(*targets);

  std::vector<std::pair<std::string, fs::path>> other_locations;
  for (const ModuleRecord& other : expanded_others) {
    if (plan.dependants.contains(other.id)) continue;
    if (auto path = state::module_install_path(other.id, other.destination)) other_locations.emplace_back(other.id, *path);
  }
  std::vector<fs::path> other_paths;
  for (const auto& [id, path] : other_locations) other_paths.push_back(path);
  if (auto refused = state::check_module_targets(plan.targets, *folder, module_id, other_paths)) {
    return std::unexpected(failure(refused->text()));
  }
  for (const auto& [id, path] : other_locations) {
    for (const fs::path& target : plan.targets) {
      if (state::is_strictly_inside(path, target)) plan.dependants.insert(id);
    }
  }
  char resolved[PATH_MAX];
  if (::realpath(folder->c_str(), resolved) == nullptr) {
    return std::unexpected(failure("could not resolve " + folder_text, std::error_code(errno, std::generic_category()).message()));
  }
  plan.canonical_folder = resolved;
  return plan;
}

std::expected<void, ModuleRemovalError> apply_module_removal(const ModuleRemovalPlan& plan) {
  for (const fs::path& target : plan.targets) {
    const auto failed = state::remove_module_target(target, plan.canonical_folder);
    if (!failed) continue;
    const std::string refused = "refusing to remove " + shown(target);
    if (const auto* refusal = std::get_if<state::ModuleTargetRefusal>(&failed->error)) {
      if (refusal->kind == state::ModuleTargetRefusal::Kind::ResolvesOutside) {
        return std::unexpected(failure(refused + ": it resolves outside the Editor"));
      }
      return std::unexpected(failure(refused + ": " + failed->text()));
    }
    if (const auto* pin = std::get_if<state::PinError>(&failed->error); pin && pin->kind == state::PinError::Kind::Moved) {
      return std::unexpected(failure(refused + ": the Editor folder moved after it was checked"));
    }
    return std::unexpected(failure(failed->text()));
  }
  if (auto written = set_module_selected(plan.folder, plan.module_id, false); !written) {
    return std::unexpected(failure(written.error().text()));
  }
  for (const std::string& dependant : plan.dependants) {
    if (auto written = set_module_selected(plan.folder, dependant, false); !written) {
      return std::unexpected(failure(written.error().text()));
    }
  }
  return {};
}

std::expected<void, ModuleRemovalError> remove_editor_module(std::string_view version, std::string_view module_id,
                                                             std::optional<std::string_view> location) {
  auto plan = plan_module_removal(version, module_id, location);
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (auto applied = apply_module_removal(*plan); !applied) return applied;
  const auto config_dir = quarn_store::app_config_dir();
  auto synced = config_dir ? sync_entry_module_flags(*config_dir, plan->folder)
                           : std::expected<void, quarn_store::StoreError>(std::unexpected(config_dir.error()));
  if (!synced) {
    foundation::log::warn(kLogTarget, "remove_editor_module: located editor refresh failed: " + synced.error().text());
  }
  return {};
}

}  // namespace quarn_editors
