// Seeding the second install root and keeping the editors of retired roots
// listed.

#include <algorithm>
#include <mutex>
#include <set>

#include "foundation/utf8.hpp"
#include "quarn_editors/editor_store.hpp"
#include "quarn_editors/retired_root.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/timestamp.hpp"

namespace quarn_editors {
namespace {

using quarn_store::Json;
using quarn_store::StoreError;
namespace fs = std::filesystem;

std::optional<std::string> non_empty_string(const std::optional<Json>& value) {
  if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

void seed_once(const Json* machine_config) {
  const auto config_dir = quarn_store::app_config_dir();
  if (!config_dir) return;
  if (non_empty_string(quarn_store::read_document_value(*config_dir, kSecondaryInstallPathKey))) return;
  std::string candidate;
  const auto user_choice = quarn_store::read_settings_file_field(*config_dir, "machineWideSecondaryInstallLocation");
  if (user_choice && user_choice->is_string()) {
    candidate = user_choice->get<std::string>();
  } else if (machine_config != nullptr && machine_config->is_object()) {
    const Json* machine = quarn_store::find_member(*machine_config, "machineWideSecondaryInstallLocation");
    if (machine != nullptr && machine->is_string()) candidate = machine->get<std::string>();
  }
  if (candidate.empty()) return;
  if (same_path(candidate, default_install_root().native())) return;
  (void)quarn_store::write_document(*config_dir, kSecondaryInstallPathKey, Json(candidate));
}

// The editors that the scan lists today: the default root, then the second
// root when one is set.
std::vector<InstalledEditor> current_root_editors(const fs::path& config_dir, const fs::path& default_root,
                                                  const std::set<std::string>& excluded) {
  std::vector<InstalledEditor> editors = scan_install_root(default_root, excluded);
  if (auto secondary = non_empty_string(quarn_store::read_document_value(config_dir, kSecondaryInstallPathKey))) {
    auto more = scan_install_root(*secondary, excluded);
    editors.insert(editors.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return editors;
}

}  // namespace

void seed_secondary_install_path(const Json* machine_config) {
  static std::once_flag done;
  std::call_once(done, [&] { seed_once(machine_config); });
}

namespace retired_root {

Json kept_entry(const InstalledEditor& editor) {
  Json entry = Json::object();
  entry["version"] = editor.version;
  entry["location"] = Json::array({editor.location});
  entry["manual"] = true;
  entry["keptAfterLocationChange"] = true;
  if (editor.architecture) entry["architecture"] = *editor.architecture;
  if (const auto folder = editor_folder_of(editor.location)) {
    const Json facts = located_editor_facts(*folder, editor.location, editor.version);
    for (const auto& [name, value] : facts.items()) {
      quarn_store::set_member(entry, name, value);
    }
  }
  return entry;
}

bool is_superseded_kept_entry(const Json& entry, const std::vector<std::string>& current_locations) {
  if (!entry.is_object() || current_locations.empty()) return false;
  const auto location = leading_location(entry);
  if (!location) return false;
  const Json* kept = quarn_store::find_member(entry, "keptAfterLocationChange");
  if (kept == nullptr || !kept->is_boolean() || !kept->get<bool>()) return false;
  if (std::find(current_locations.begin(), current_locations.end(), *location) == current_locations.end()) return false;
  const auto folder = editor_folder_of(*location);
  return folder && is_program_installed(*folder);
}

std::expected<std::size_t, StoreError> keep_editors_listed(const fs::path& config_dir,
                                                           const std::vector<InstalledEditor>& editors,
                                                           const fs::path& default_root) {
  const std::set<std::string> excluded = excluded_editor_folders(config_dir);
  std::set<std::string> current_keys;
  std::vector<std::string> current_locations;
  for (const InstalledEditor& editor : current_root_editors(config_dir, default_root, excluded)) {
    current_keys.insert(merge_key(editor));
    current_locations.push_back(editor.location);
  }
  std::vector<retired_root::FoundEditor> found;
  for (const InstalledEditor& editor : editors) {
    // An editor that a current root lists stays listed through the scan.
    if (current_keys.contains(merge_key(editor))) continue;
    found.push_back({editor.version, editor.architecture, kept_entry(editor)});
  }
  (void)migrate_legacy_editors(config_dir);
  std::uint64_t counted = 0;
  auto written = reconcile_editor_list(
      config_dir, [&](const Json& entry) { return is_superseded_kept_entry(entry, current_locations); }, found,
      counted);
  if (!written) return std::unexpected(std::move(written.error()));
  return static_cast<std::size_t>(counted);
}

std::expected<void, StoreError> keep_root_listed(const fs::path& old_root) {
  auto config_dir = quarn_store::app_config_dir();
  if (!config_dir) return std::unexpected(std::move(config_dir.error()));
  const fs::path default_root = default_install_root();
  const auto editors = scan_install_root(old_root, excluded_editor_folders(*config_dir));
  auto kept = keep_editors_listed(*config_dir, editors, default_root);
  if (!kept) return std::unexpected(std::move(kept.error()));
  return {};
}

std::expected<void, StoreError> keep_folder_listed(const fs::path& folder) {
  auto config_dir = quarn_store::app_config_dir();
  if (!config_dir) return std::unexpected(std::move(config_dir.error()));
  const fs::path default_root = default_install_root();
  fs::path named = folder;
  if (named.has_relative_path() && named.filename().empty()) named = named.parent_path();
  if (!named.has_relative_path()) return {};
  std::vector<InstalledEditor> editors;
  for (InstalledEditor& editor : scan_install_root(named.parent_path(), excluded_editor_folders(*config_dir))) {
    const auto editor_folder = editor_folder_of(editor.location);
    if (editor_folder && same_path(editor_folder->native(), folder.native())) editors.push_back(std::move(editor));
  }
  auto kept = keep_editors_listed(*config_dir, editors, default_root);
  if (!kept) return std::unexpected(std::move(kept.error()));
  return {};
}

}  // namespace retired_root
}  // namespace quarn_editors
