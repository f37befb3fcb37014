// The editor list: folder records of the install roots merged with the
// entries of the `editors-v2` document, and the one-time migration of the
// older `editors` document.

#include <map>

#include "quarn_editors/editor_list.hpp"
#include "quarn_editors/editor_store.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_editors {
namespace {

using quarn_store::Json;
namespace fs = std::filesystem;

// The store entries of the list, migrating the older document when
// `editors-v2` has nothing to say.
std::vector<InstalledEditor> read_store_list(const fs::path& config_dir) {
  std::optional<Json> document;
  const quarn_store::DocumentRead read = quarn_store::read_document(config_dir, kEditorListKey);
  if (read.present() && read.value->is_object() && !read.value->empty()) {
    document = read.value;
  } else {
    document = migrate_legacy_editors(config_dir);
  }
  std::vector<InstalledEditor> editors;
  const Json* data = document ? quarn_store::find_member(*document, "data") : nullptr;
  if (data == nullptr || !data->is_array()) return editors;
  for (const Json& entry : *data) {
    if (auto editor = read_store_editor(entry)) editors.push_back(std::move(*editor));
  }
  return editors;
}

Json converted_legacy_entry(const Json& value) {
  Json entry = Json::object();
  entry["version"] = *quarn_store::find_member(value, "version");
  const Json* architecture = quarn_store::find_member(value, "architecture");
  entry["architecture"] = architecture != nullptr && architecture->is_string() ? *architecture : Json("x86_64");
  const Json* location = quarn_store::find_member(value, "location");
  if (location == nullptr) {
    entry["location"] = Json::array();
  } else if (location->is_array()) {
    entry["location"] = *location;
  } else {
    entry["location"] = Json::array({*location});
  }
  if (const Json* manual = quarn_store::find_member(value, "manual")) entry["manual"] = *manual;
  return entry;
}

}  // namespace

std::string merge_key(const InstalledEditor& editor) {
  return editor.version + "-" + editor.architecture.value_or("null");
}

std::optional<InstalledEditor> read_store_editor(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const Json* version = quarn_store::find_member(entry, "version");
  if (version == nullptr || !version->is_string()) return std::nullopt;
  const Json* location = quarn_store::find_member(entry, "location");
  std::optional<std::string> location_text;
  if (location != nullptr && location->is_string()) {
    location_text = location->get<std::string>();
  } else if (location != nullptr && location->is_array()) {
    for (const Json& element : *location) {
      if (element.is_string()) {
        location_text = element.get<std::string>();
        break;
      }
    }
  }
  if (!location_text) return std::nullopt;

  InstalledEditor editor;
  editor.version = version->get<std::string>();
  editor.location = std::move(*location_text);
  const Json* architecture = quarn_store::find_member(entry, "architecture");
  editor.architecture = architecture != nullptr && architecture->is_string() ? architecture->get<std::string>()
                                                                              : std::string("x86_64");
  const Json* manual = quarn_store::find_member(entry, "manual");
  editor.manual = manual != nullptr && manual->is_boolean() ? manual->get<bool>() : true;
  if (const Json* modules = quarn_store::find_member(entry, "modules"); modules != nullptr && modules->is_array()) {
    for (const Json& element : *modules) {
      if (auto record = read_module_record(element)) editor.modules.push_back(std::move(*record));
    }
  }
  const Json* product = quarn_store::find_member(entry, "productName");
  editor.productName = product != nullptr && product->is_string() && !product->get_ref<const std::string&>().empty()
                           ? product->get<std::string>()
                           : default_product_name(editor.version);
  return editor;
}

std::optional<Json> migrate_legacy_editors(const fs::path& config_dir) {
  const auto legacy = quarn_store::read_document_value(config_dir, kLegacyEditorListKey);
  if (!legacy || !legacy->is_object()) return std::nullopt;
  Json data = Json::array();
  for (const auto& [key, value] : legacy->items()) {
    const Json* version = quarn_store::find_member(value, "version");
    if (!value.is_object() || version == nullptr || !version->is_string()) continue;
    data.push_back(converted_legacy_entry(value));
  }
  if (data.empty()) return std::nullopt;
  Json migrated = Json::object();
  migrated["schema_version"] = "v2";
  migrated["data"] = std::move(data);
  // The write happens under the document's lock and only over a document
  // that is absent or empty there: an `editors-v2` that exists but could not
  // be read a moment ago makes the write fail, and is never replaced.
  auto seeded = seed_editor_list(config_dir, migrated);
  if (seeded && seeded->existing) return std::move(**seeded->existing);
  return migrated;
}

EditorScan merge_editors(const std::vector<InstalledEditor>& folder_editors,
                         const std::vector<StoreEditor>& store_editors) {
  std::vector<std::string> order;
  std::map<std::string, InstalledEditor> by_key;
  for (const InstalledEditor& editor : folder_editors) {
    const std::string key = merge_key(editor);
    if (by_key.contains(key)) continue;
    order.push_back(key);
    by_key.emplace(key, editor);
  }
  std::vector<const InstalledEditor*> set_aside;
  for (const StoreEditor& entry : store_editors) {
    if (entry.status == LocationAvailability::Missing) {
      set_aside.push_back(&entry.editor);
      continue;
    }
    const std::string key = merge_key(entry.editor);
    if (!by_key.contains(key)) order.push_back(key);
    by_key.insert_or_assign(key, entry.editor);
  }
  EditorScan scan;
  for (const std::string& key : order) scan.editors.push_back(by_key.at(key));
  for (const InstalledEditor* editor : set_aside) {
    if (!by_key.contains(merge_key(*editor))) scan.missing_located.push_back(*editor);
  }
  return scan;
}

std::expected<EditorScan, quarn_store::StoreError> scan_editors(const ScanOptions& options) {
  auto config_dir = quarn_store::app_config_dir();
  if (!config_dir) return std::unexpected(std::move(config_dir.error()));
  const std::set<std::string> excluded = excluded_editor_folders(*config_dir);

  std::vector<InstalledEditor> folder_editors = scan_install_root(default_install_root(), excluded);
  const auto secondary = quarn_store::read_document_value(*config_dir, kSecondaryInstallPathKey);
  if (secondary && secondary->is_string() && !secondary->get_ref<const std::string&>().empty()) {
    auto more = scan_install_root(secondary->get<std::string>(), excluded);
    folder_editors.insert(folder_editors.end(), std::make_move_iterator(more.begin()),
                          std::make_move_iterator(more.end()));
  }

  std::vector<InstalledEditor> store_list = read_store_list(*config_dir);
  std::vector<std::string> locations;
  locations.reserve(store_list.size());
  for (const InstalledEditor& editor : store_list) locations.push_back(editor.location);
  const LocationClassifier& classify = options.classify ? options.classify : default_location_classifier();
  LocationClassification classified = locations.empty() ? LocationClassification{} : classify(locations);

  std::vector<StoreEditor> store_editors;
  store_editors.reserve(store_list.size());
  for (std::size_t i = 0; i < store_list.size(); ++i) {
    const LocationAvailability status =
        i < classified.statuses.size() ? classified.statuses[i] : LocationAvailability::Unavailable;
    store_editors.push_back(StoreEditor{std::move(store_list[i]), status});
  }

  EditorScan scan = merge_editors(folder_editors, store_editors);
  if (classified.late) {
    scan.pending = PendingAvailability{std::move(classified.late), std::move(folder_editors), std::move(store_editors)};
  }
  return scan;
}

std::expected<std::vector<InstalledEditor>, quarn_store::StoreError> installed_editors() {
  auto scan = scan_editors();
  if (!scan) return std::unexpected(std::move(scan.error()));
  return std::move(scan->editors);
}

std::variant<LateListChange, NoLateChange> apply_late_availability(PendingAvailability& pending) {
  if (!pending.late) return NoLateChange{true};
  const LateAvailability late = pending.late();
  bool changed = false;
  for (const auto& [position, status] : late.answers) {
    if (status != LocationAvailability::Missing || position >= pending.store_editors.size()) continue;
    StoreEditor& entry = pending.store_editors[position];
    if (entry.status == LocationAvailability::Missing) continue;
    entry.status = LocationAvailability::Missing;
    changed = true;
  }
  if (!changed) return NoLateChange{late.all_answered};
  EditorScan merged = merge_editors(pending.folder_editors, pending.store_editors);
  return LateListChange{std::move(merged.editors), std::move(merged.missing_located)};
}

}  // namespace quarn_editors
