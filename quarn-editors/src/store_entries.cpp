// Snapshot reads of the editor list's entries and the locked rewrite of one
// located entry.

#include "quarn_editors/store_entries.hpp"

#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_editors {
namespace {

using quarn_store::ChangeResult;
using quarn_store::StoreError;
using quarn_store::StoreErrorKind;

std::string effective_architecture(const Json& entry) {
  const Json* architecture = quarn_store::find_member(entry, "architecture");
  if (architecture == nullptr || !architecture->is_string()) return "x86_64";
  return architecture->get<std::string>();
}

bool has_modules(const Json& entry) {
  const Json* modules = quarn_store::find_member(entry, "modules");
  return modules != nullptr && modules->is_array() && !modules->empty();
}

std::optional<std::string> non_empty_member(const Json& entry, std::string_view name) {
  const Json* value = quarn_store::find_member(entry, name);
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

StoreError refusal(StoreErrorKind kind, std::string message) { return StoreError{kind, std::move(message), {}}; }

}  // namespace

std::vector<quarn_store::JsonBox> read_store_entries(const std::filesystem::path& config_dir) {
  std::vector<quarn_store::JsonBox> entries;
  auto document = quarn_store::read_document_value(config_dir, kEditorListKey);
  if (!document || !document->is_object()) return entries;
  Json* data = nullptr;
  if (auto found = document->find("data"); found != document->end()) data = &*found;
  if (data == nullptr || !data->is_array()) return entries;
  entries.reserve(data->size());
  for (Json& entry : *data) entries.emplace_back(std::move(entry));
  return entries;
}

std::optional<StoreEntryView> parse_store_entry(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const Json* version = quarn_store::find_member(entry, "version");
  if (version == nullptr || !version->is_string()) return std::nullopt;
  auto location = entry_location(entry);
  if (!location) return std::nullopt;
  return StoreEntryView{version->get<std::string>(), effective_architecture(entry), std::move(*location), entry};
}

std::vector<StoreEntryView> entries_without_modules(const Json& entries) {
  std::vector<StoreEntryView> views;
  if (!entries.is_array()) return views;
  for (const Json& entry : entries) {
    if (has_modules(entry)) continue;
    if (auto view = parse_store_entry(entry)) views.push_back(std::move(*view));
  }
  return views;
}

std::vector<StoreEntryView> located_store_entries(const std::filesystem::path& config_dir) {
  std::vector<StoreEntryView> views;
  for (const quarn_store::JsonBox& entry : read_store_entries(config_dir)) {
    if (has_modules(*entry)) continue;
    if (auto view = parse_store_entry(*entry)) views.push_back(std::move(*view));
  }
  return views;
}

std::optional<StoreEntryView> find_parsed_entry(const std::filesystem::path& config_dir, std::string_view version,
                                                std::string_view architecture) {
  for (const quarn_store::JsonBox& entry : read_store_entries(config_dir)) {
    auto view = parse_store_entry(*entry);
    if (view && view->version == version && view->architecture == architecture) return view;
  }
  return std::nullopt;
}

std::optional<std::string> entry_folder_path(const StoreEntryView& view) {
  return non_empty_member(*view.entry, "folderPath");
}

std::optional<std::string> entry_revision_hash(const StoreEntryView& view) {
  return non_empty_member(*view.entry, "revisionHash");
}

LocatedRowUpdate update_located_row(const std::filesystem::path& config_dir, std::string_view version,
                                    std::string_view architecture, std::string_view location, const Json& modules,
                                    std::optional<std::string_view> revision) {
  // The outcome of a refusal is decided inside the lock; the store only
  // carries the error back out.
  LocatedRowOutcome refused = LocatedRowOutcome::Error;
  auto written = quarn_store::update_document(
      config_dir, kEditorListKey, [&](std::optional<Json> current) -> ChangeResult {
        if (!current || !current->is_object()) {
          refused = LocatedRowOutcome::Gone;
          return std::unexpected(refusal(StoreErrorKind::Change, "no located-editor store to update"));
        }
        auto data = current->find("data");
        if (data == current->end() || !data->is_array()) {
          return std::unexpected(refusal(StoreErrorKind::Malformed, "the located-editor store is malformed"));
        }
        Json* row = nullptr;
        for (Json& entry : *data) {
          if (!entry.is_object()) continue;
          const Json* entry_version = quarn_store::find_member(entry, "version");
          if (entry_version == nullptr || !entry_version->is_string() ||
              entry_version->get_ref<const std::string&>() != version) {
            continue;
          }
          if (effective_architecture(entry) != architecture) continue;
          row = &entry;
          break;
        }
        if (row == nullptr) {
          refused = LocatedRowOutcome::Gone;
          return std::unexpected(refusal(StoreErrorKind::Change, "the located editor was removed"));
        }
        if (entry_location(*row) != std::optional<std::string>(location)) {
          return std::unexpected(refusal(StoreErrorKind::Change, "the located editor was located again"));
        }
        quarn_store::set_member(*row, "modules", modules);
        if (revision) quarn_store::set_member(*row, "revisionHash", std::string(*revision));
        return std::move(*current);
      });
  if (written) return LocatedRowUpdate{LocatedRowOutcome::Written, std::nullopt};
  return LocatedRowUpdate{refused, std::move(written.error())};
}

}  // namespace quarn_editors
