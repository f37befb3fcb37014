#pragma once

// The list of installed and located editors. Built afresh on every request
// from the install roots and the `editors-v2` document; never cached.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quarn_editors/availability.hpp"
#include "quarn_editors/editor_folder.hpp"
#include "quarn_store/error.hpp"
#include "quarn_store/json.hpp"

namespace quarn_editors {

inline constexpr std::string_view kLegacyEditorListKey = "editors";
inline constexpr std::string_view kSecondaryInstallPathKey = "secondaryInstallPath";
inline constexpr std::string_view kExcludedEditorFoldersKey = "excludedEditorFolders";

struct InstalledEditor {
  std::string version;
  std::string location;  // the executable: <editor folder>/Editor/Vorna
  std::vector<ModuleRecord> modules;
  std::optional<std::string> architecture;
  std::string productName;
  bool manual = false;  // not installed by this program

  friend bool operator==(const InstalledEditor&, const InstalledEditor&) = default;
};

// version "-" architecture ("null" when there is none): one key, one editor.
std::string merge_key(const InstalledEditor& editor);

using availability::LocationAvailability;

// Answers of availability probes that came after the scan returned.
struct LateAvailability {
  std::vector<std::pair<std::size_t, LocationAvailability>> answers;  // (store entry position, status)
  bool all_answered = false;
};

// Classifies store locations: one status per location, in order, and, when
// some probes had not answered in time, a non-blocking source of their late
// answers.
struct LocationClassification {
  std::vector<LocationAvailability> statuses;
  std::function<LateAvailability()> late;  // empty when every probe answered
};
using LocationClassifier = std::function<LocationClassification(const std::vector<std::string>& locations)>;

// The availability batch: probes on worker threads, answers within two
// seconds, late answers through `late`.
const LocationClassifier& default_location_classifier();

struct StoreEditor {
  InstalledEditor editor;
  LocationAvailability status = LocationAvailability::Unavailable;
};

// What a scan keeps while some probes are still out.
struct PendingAvailability {
  std::function<LateAvailability()> late;
  std::vector<InstalledEditor> folder_editors;
  std::vector<StoreEditor> store_editors;
};

struct EditorScan {
  std::vector<InstalledEditor> editors;
  std::vector<InstalledEditor> missing_located;  // store entries whose location is gone
  std::optional<PendingAvailability> pending;
};

struct ScanOptions {
  // Defaults to the availability batch with its two-second deadline.
  LocationClassifier classify;
};

// The configuration directory's error, or the scan. Unreadable roots,
// folders and documents only contribute nothing.
std::expected<EditorScan, quarn_store::StoreError> scan_editors(const ScanOptions& options = {});
std::expected<std::vector<InstalledEditor>, quarn_store::StoreError> installed_editors();

struct LateListChange {
  std::vector<InstalledEditor> editors;
  std::vector<InstalledEditor> missing_located;
};
struct NoLateChange {
  bool all_answered = false;
};
// Drains the late answers without waiting; a store entry newly found
// Missing rebuilds the lists.
std::variant<LateListChange, NoLateChange> apply_late_availability(PendingAvailability& pending);

// The merge: folder records first (the first of a key wins), then the store
// entries (a later one replaces an earlier one in its place); store entries
// found Missing are set aside unless their key is listed.
EditorScan merge_editors(const std::vector<InstalledEditor>& folder_editors,
                         const std::vector<StoreEditor>& store_editors);

// The editors of one install root, in folder-name order.
std::vector<InstalledEditor> scan_install_root(const std::filesystem::path& root,
                                               const std::set<std::string>& excluded);
// HOME (trailing slashes dropped unless it is all slashes) + "Vorna/Quarn/Editor";
// empty when HOME is unset, empty or not UTF-8.
std::filesystem::path default_install_root();

std::optional<std::filesystem::path> grandparent_path(const InstalledEditor& editor);
std::vector<std::filesystem::path> editor_folders(const std::vector<InstalledEditor>& editors);

// modules.json lists a module, or the folder has a valid custom-build record
// and its modules.json is an array (even an empty one).
bool is_program_installed(const std::filesystem::path& folder);
// The version of the folder's `manifest.quarn.json`, which must be a regular
// file holding an object whose `version` is a custom-build version.
std::optional<std::string> custom_build_version(const std::filesystem::path& folder);
// `architecture` of the folder's `metadata.quarn.json` when a non-empty string.
std::optional<std::string> metadata_architecture(const std::filesystem::path& folder);

// "Vorna", or "Vorna <n>" (" Beta" added for a beta) from 6000 on.
std::string default_product_name(std::string_view version);

// The string elements of `data` of `excludedEditorFolders`; empty for every
// missing, unreadable or ill-shaped document.
std::set<std::string> excluded_editor_folders(const std::filesystem::path& config_dir);

// Converts the older `editors` document into the `editors-v2` form and
// writes it; none when there is nothing to convert.
std::optional<quarn_store::Json> migrate_legacy_editors(const std::filesystem::path& config_dir);

// One `editors-v2` entry as a list entry; none for a malformed entry.
std::optional<InstalledEditor> read_store_editor(const quarn_store::Json& entry);

}  // namespace quarn_editors
