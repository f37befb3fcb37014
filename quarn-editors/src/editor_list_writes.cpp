#include <algorithm>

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

bool matches_location_anywhere(const Json& entry, std::string_view location) {
  const Json* value = quarn_store::find_member(entry, "location");
  if (value == nullptr) return false;
  if (value->is_string()) return value->get_ref<const std::string&>() == location;
  if (!value->is_array()) return false;
  for (const Json& element : *value) {
    if (element.is_string() && element.get_ref<const std::string&>() == location) return true;
  }
  return false;
}

// Same location (a string, or the first element of a list) and another, or
// no, version.
bool is_superseded_at_location(const Json& entry, std::string_view location, std::string_view version) {
  if (!entry.is_object()) return false;
  const Json* value = quarn_store::find_member(entry, "location");
  if (value == nullptr) return false;
  bool same_location = false;
  if (value->is_string()) {
    same_location = value->get_ref<const std::string&>() == location;
  } else if (value->is_array() && !value->empty() && (*value)[0].is_string()) {
    same_location = (*value)[0].get_ref<const std::string&>() == location;
  }
  if (!same_location) return false;
  const Json* entry_version = quarn_store::find_member(entry, "version");
  return entry_version == nullptr || !entry_version->is_string() ||
         entry_version->get_ref<const std::string&>() != version;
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
      remove_entries(*data, [&](const Json& e) { return e.is_object() && matches_location_anywhere(e, location); });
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
