#include <algorithm>

#include "quarn_editors/availability.hpp"
#include "quarn_editors/bookkeeping.hpp"
#include "quarn_editors/editor_folder.hpp"
#include "quarn_editors/editor_store.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_editors {
namespace {

using quarn_store::ChangeResult;
using quarn_store::StoreError;
using quarn_store::StoreErrorKind;

StoreError malformed() { return StoreError{StoreErrorKind::Malformed, "editors-v2 store is malformed", {}}; }

Json object_or_fresh(std::optional<Json> current) {
  if (current && current->is_object()) return std::move(*current);
  return Json::object();
}

// Adds `schema_version` and `data` when missing; fails when `data` is not
// an array.
std::optional<StoreError> ensure_list_shape(Json& document) {
  if (quarn_store::find_member(document, "schema_version") == nullptr) document["schema_version"] = "v2";
  const Json* data = quarn_store::find_member(document, "data");
  if (data == nullptr) {
    document["data"] = Json::array();
  } else if (!data->is_array()) {
    return malformed();
  }
  return std::nullopt;
}

const Json* first_module_with_id(const Json& modules, const std::string& id) {
  for (const Json& module : modules) {
    const Json* module_id = module.is_object() ? quarn_store::find_member(module, "id") : nullptr;
    if (module_id != nullptr && module_id->is_string() && module_id->get_ref<const std::string&>() == id) return &module;
  }
  return nullptr;
}

void remove_entries(Json& data, const std::function<bool(const Json&)>& remove) {
  if (!data.is_array()) return;
  Json kept = Json::array();
  for (Json& entry : data) {
    if (!remove(entry)) kept.push_back(std::move(entry));
  }
  data = std::move(kept);
}

}  // namespace

bool entry_matches_location(const Json& entry, std::string_view location) {
  const Json* value = quarn_store::find_member(entry, "location");
  if (value == nullptr) return false;
  if (value->is_string()) return value->get_ref<const std::string&>() == location;
  if (!value->is_array()) return false;
  for (const Json& element : *value) {
    if (element.is_string() && element.get_ref<const std::string&>() == location) return true;
  }
  return false;
}

bool is_superseded_at_location(const Json& entry, std::string_view location, std::string_view version) {
  if (!entry.is_object()) return false;
  const auto at = leading_location(entry);
  if (!at || *at != location) return false;
  const Json* entry_version = quarn_store::find_member(entry, "version");
  return entry_version == nullptr || !entry_version->is_string() ||
         entry_version->get_ref<const std::string&>() != version;
}

std::expected<void, EditorListError> store_located_entry(const std::filesystem::path& config_dir, const Json& entry,
                                                         std::string_view location, std::string_view version,
                                                         std::optional<std::string_view> architecture) {
  std::optional<AlreadyInList> listed;
  auto written = quarn_store::update_document(
      config_dir, kEditorListKey, [&](std::optional<Json> current) -> ChangeResult {
        Json document = object_or_fresh(std::move(current));
        if (auto failed = ensure_list_shape(document)) return std::unexpected(std::move(*failed));
        Json& data = document["data"];
        remove_entries(data, [&](const Json& e) { return is_superseded_at_location(e, location, version); });
        const auto found = find_store_entry(data, version, architecture);
        if (!found) {
          data.push_back(entry);
          return document;
        }
        Json& existing = data[*found];
        if (entry.is_object() && entry_location_missing(existing)) {
          retired_root::strip_entry_fields(existing, entry);
          return document;
        }
        // Nothing is written, so the pruning above is not saved either.
        listed = AlreadyInList{std::string(version)};
        return std::unexpected(StoreError{StoreErrorKind::Change, "already listed", {}});
      });
  if (listed) return std::unexpected(EditorListError{*listed});
  if (!written) return std::unexpected(EditorListError{std::move(written.error())});
  return {};
}

std::expected<void, StoreError> forget_location(const std::filesystem::path& config_dir, std::string_view location) {
  return quarn_store::update_document(config_dir, kEditorListKey, [&](std::optional<Json> current) -> ChangeResult {
    Json document = object_or_fresh(std::move(current));
    if (Json* data = document.contains("data") ? &document["data"] : nullptr) {
      remove_entries(*data, [&](const Json& e) { return e.is_object() && entry_matches_location(e, location); });
    }
    return document;
  });
}

std::expected<void, StoreError> remove_superseded_located(const std::filesystem::path& config_dir,
                                                          std::string_view location, std::string_view version) {
  // A plain read first: most locates supersede nothing and need no write.
  const std::optional<Json> seen = quarn_store::read_document_value(config_dir, kEditorListKey);
  const Json* seen_data = seen ? quarn_store::find_member(*seen, "data") : nullptr;
  if (seen_data == nullptr || !seen_data->is_array() ||
      std::none_of(seen_data->begin(), seen_data->end(),
                   [&](const Json& e) { return is_superseded_at_location(e, location, version); })) {
    return {};
  }
  return quarn_store::update_document(config_dir, kEditorListKey, [&](std::optional<Json> current) -> ChangeResult {
    Json document = object_or_fresh(std::move(current));
    if (Json* data = document.contains("data") ? &document["data"] : nullptr) {
      remove_entries(*data, [&](const Json& e) { return is_superseded_at_location(e, location, version); });
    }
    return document;
  });
}

std::expected<SeedOutcome, StoreError> seed_editor_list(const std::filesystem::path& config_dir, Json seed) {
  SeedOutcome outcome;
  auto written = quarn_store::update_document(config_dir, kEditorListKey, [&](std::optional<Json> current) -> ChangeResult {
    if (current && current->is_object() && !current->empty()) {
      outcome.existing = std::move(*current);
      return std::nullopt;
    }
    outcome.written = true;
    return std::move(seed);
  });
  if (!written) return std::unexpected(std::move(written.error()));
  return outcome;
}

std::expected<void, StoreError> sync_entry_module_flags(const std::filesystem::path& config_dir,
                                                       const std::filesystem::path& folder) {
  const auto modules_file = read_json_retrying(folder / "modules.json");
  if (!modules_file || !modules_file->is_array()) return {};
  const std::string folder_text = folder.native();
  return quarn_store::update_document(config_dir, kEditorListKey, [&](std::optional<Json> current) -> ChangeResult {
    if (!current || !current->is_object()) return std::nullopt;
    Json document = std::move(*current);
    if (!document.contains("data") || !document["data"].is_array()) return std::nullopt;
    Json* data = &document["data"];
    bool changed = false;
    for (Json& entry : *data) {
      if (!entry.is_object()) continue;
      const auto location = entry_location(entry);
      if (!location) continue;
      const auto entry_folder = editor_folder_of(*location);
      if (!entry_folder || !same_path(entry_folder->native(), folder_text)) continue;
      if (!entry.contains("modules") || !entry["modules"].is_array()) continue;
      Json* modules = &entry["modules"];
      for (Json& module : *modules) {
        const Json* id = module.is_object() ? quarn_store::find_member(module, "id") : nullptr;
        if (id == nullptr || !id->is_string()) continue;
        const Json* source = first_module_with_id(*modules_file, id->get_ref<const std::string&>());
        const Json* selected = source != nullptr ? quarn_store::find_member(*source, "selected") : nullptr;
        if (selected == nullptr || !selected->is_boolean()) continue;
        for (const char* flag : {"selected", "isInstalled"}) {
          if (module.contains(flag) && !quarn_store::json_equal(module[flag], *selected)) {
            module[flag] = *selected;
            changed = true;
          }
        }
      }
    }
    if (!changed) return std::nullopt;
    return document;
  });
}

void drop_missing_located_record(const std::filesystem::path& config_dir, std::string_view version,
                                 std::optional<std::string_view> architecture, const std::filesystem::path& folder) {
  const auto document = quarn_store::read_document_value(config_dir, kEditorListKey);
  const Json* data = document ? quarn_store::find_member(*document, "data") : nullptr;
  if (data == nullptr) return;
  const auto index = find_store_entry(*data, version, architecture);
  if (!index) return;
  const auto location = entry_location((*data)[*index]);
  if (!location) return;
  const bool this_folder = same_path(*location, editor_executable(folder).native());
  if (!this_folder &&
      availability::location_availability(*location) != availability::LocationAvailability::Missing) {
    return;
  }
  if (auto forgotten = forget_location(config_dir, *location); !forgotten) log_drop_missing_failed(forgotten.error());
}

namespace retired_root {

std::expected<bool, StoreError> reconcile_editor_list(const std::filesystem::path& config_dir,
                                                      const std::function<bool(const Json& entry)>& is_retired,
                                                      const std::vector<FoundEditor>& found, std::uint64_t& counter) {
  bool wrote = false;
  std::uint64_t counted = 0;
  auto result = quarn_store::update_document(config_dir, kEditorListKey, [&](std::optional<Json> current) -> ChangeResult {
    counted = 0;
    if (current && !current->is_object()) return std::unexpected(malformed());
    Json document = current ? std::move(*current) : Json::object();
    const Json before = document;
    if (auto failed = ensure_list_shape(document)) return std::unexpected(std::move(*failed));
    Json& data = document["data"];
    remove_entries(data, [&](const Json& e) { return is_retired(e); });
    for (const FoundEditor& editor : found) {
      const auto index = find_store_entry(data, editor.version, editor.architecture);
      if (!index) {
        data.push_back(editor.entry);
        ++counted;
      } else if (entry_location_missing(data[*index]) && data[*index].is_object() && editor.entry->is_object()) {
        strip_entry_fields(data[*index], editor.entry);
        ++counted;
      }
    }
    if (quarn_store::json_equal(document, before)) return std::nullopt;
    wrote = true;
    return document;
  });
  if (!result) return std::unexpected(std::move(result.error()));
  counter += counted;
  return wrote;
}

}  // namespace retired_root
}  // namespace quarn_editors
