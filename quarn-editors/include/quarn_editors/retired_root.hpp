#pragma once

// Install roots that come and go: the second root seeded once from a
// machine-wide setting, and the editors of a root the user moved away from
// (or of one kept failed install) written into `editors-v2` so that they stay
// listed although their folder is no longer scanned.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "quarn_editors/editor_list.hpp"
#include "quarn_store/error.hpp"
#include "quarn_store/json.hpp"

namespace quarn_editors {

// Once per process, whatever the number of callers and threads: when
// `secondaryInstallPath` holds no path yet, stores the machine-wide install
// location (the user's `Settings` file first, then `machine_config`) unless
// it is the default root. Reports nothing.
void seed_secondary_install_path(const quarn_store::Json* machine_config);

// productName (metadata.quarn.json, else the folder's Editor/buildInfo, else
// the version's default name), folderPath and, when the metadata has one,
// revisionHash, in this order.
quarn_store::Json located_editor_facts(const std::filesystem::path& folder, const std::filesystem::path& location,
                                       std::string_view version);

namespace retired_root {

// Keeps listed every editor of an install location the user moved away from.
std::expected<void, quarn_store::StoreError> keep_root_listed(const std::filesystem::path& old_root);
// Keeps listed the editor of one folder (a failed install the user kept).
std::expected<void, quarn_store::StoreError> keep_folder_listed(const std::filesystem::path& folder);
// The common core: the editors that the current roots do not list get a
// kept entry; kept entries that a current root lists again go. Returns the
// number of entries added or refreshed.
std::expected<std::size_t, quarn_store::StoreError> keep_editors_listed(const std::filesystem::path& config_dir,
                                                                        const std::vector<InstalledEditor>& editors,
                                                                        const std::filesystem::path& default_root);
// version, location ([location]), manual, keptAfterLocationChange,
// architecture (when set) and the folder's facts.
quarn_store::Json kept_entry(const InstalledEditor& editor);
// A kept entry at one of the current locations whose folder the program
// installed: the scan lists it again.
bool is_superseded_kept_entry(const quarn_store::Json& entry, const std::vector<std::string>& current_locations);

}  // namespace retired_root
}  // namespace quarn_editors
