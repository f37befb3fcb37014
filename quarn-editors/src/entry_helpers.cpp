#include <algorithm>

#include "foundation/debug_text.hpp"
#include "quarn_editors/availability.hpp"
#include "quarn_editors/editor_list.hpp"
#include "quarn_editors/editor_store.hpp"
#include "quarn_i18n/i18n.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_editors {
namespace {

std::string_view architecture_of(const Json& entry) {
  const Json* architecture = quarn_store::find_member(entry, "architecture");
  if (architecture == nullptr || !architecture->is_string()) return "x86_64";
  return architecture->get_ref<const std::string&>();
}

}  // namespace

std::string AlreadyInList::text() const {
  return quarn_i18n::translate_with_args("install:ERROR_EDITOR_ALREADY_IN_LIST_BODY", {{"version", version}});
}

std::string AlreadyInList::debug() const {
  return "AlreadyInList { version: " + foundation::debug_quoted(version) + " }";
}

std::string EditorListError::text() const {
  if (const auto* listed = std::get_if<AlreadyInList>(&error)) return listed->text();
  return std::get<quarn_store::StoreError>(error).text();
}

std::optional<std::size_t> find_store_entry(const Json& entries, std::string_view version,
                                            std::optional<std::string_view> architecture) {
  if (!entries.is_array()) return std::nullopt;
  const std::string_view wanted = architecture.value_or("x86_64");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Json& entry = entries[i];
    const Json* entry_version = quarn_store::find_member(entry, "version");
    if (entry_version == nullptr || !entry_version->is_string()) continue;
    if (entry_version->get_ref<const std::string&>() == version && architecture_of(entry) == wanted) return i;
  }
  return std::nullopt;
}

std::optional<std::string> leading_location(const Json& entry) {
  const Json* location = quarn_store::find_member(entry, "location");
  if (location == nullptr) return std::nullopt;
  if (location->is_string()) return location->get<std::string>();
  if (location->is_array() && !location->empty() && (*location)[0].is_string()) return (*location)[0].get<std::string>();
  return std::nullopt;
}

std::optional<std::string> entry_location(const Json& entry) {
  const Json* value = quarn_store::find_member(entry, "location");
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (!value->is_array()) return std::nullopt;
  for (const Json& element : *value) {
    if (element.is_string()) return element.get<std::string>();
  }
  return std::nullopt;
}

bool entry_location_missing(const Json& entry) {
  const auto location = entry_location(entry);
  return location && availability::location_availability(*location) == availability::LocationAvailability::Missing;
}

std::vector<std::string> entry_locations(const Json& entries) {
  std::vector<std::string> locations;
  if (!entries.is_array()) return locations;
  for (const Json& entry : entries) {
    if (auto location = entry_location(entry)) locations.push_back(std::move(*location));
  }
  return locations;
}

std::vector<std::string> string_list(const Json* value) {
  std::vector<std::string> strings;
  if (value == nullptr || !value->is_array()) return strings;
  for (const Json& element : *value) {
    if (!element.is_string()) continue;
    const auto& text = element.get_ref<const std::string&>();
    if (std::find(strings.begin(), strings.end(), text) == strings.end()) strings.push_back(text);
  }
  return strings;
}

std::optional<std::filesystem::path> grandparent_path(const std::filesystem::path& path) {
  if (!path.has_relative_path()) return std::nullopt;
  const std::filesystem::path parent = path.parent_path();
  if (!parent.has_relative_path()) return std::nullopt;
  return parent.parent_path();
}

namespace retired_root {

void strip_entry_fields(Json& existing, const Json& fresh) {
  for (const char* member :
       {"modules", "revisionHash", "productName", "folderPath", "buildPlatforms", "keptAfterLocationChange"}) {
    quarn_store::swap_remove_member(existing, member);
  }
  for (const auto& [name, value] : fresh.items()) quarn_store::set_member(existing, name, value);
  if (quarn_store::find_member(fresh, "modules") == nullptr) quarn_store::set_member(existing, "modules", Json::array());
}

}  // namespace retired_root
}  // namespace quarn_editors
