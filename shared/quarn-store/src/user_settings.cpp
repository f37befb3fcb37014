#include "quarn_store/user_settings.hpp"

#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "store_internal.hpp"

namespace quarn_store {
namespace {

std::optional<Json> read_settings() {
  const auto directory = app_config_dir();
  if (!directory) return std::nullopt;
  return read_document_value(*directory, kUserSettingsKey);
}

const Json* group_field(const std::optional<Json>& document, std::string_view group, std::string_view field) {
  if (!document) return nullptr;
  const Json* group_value = find_member(*document, group);
  if (group_value == nullptr || !group_value->is_object()) return nullptr;
  return find_member(*group_value, field);
}

std::expected<void, StoreError> change_settings(const Change& change) {
  return update_document(kUserSettingsKey, change);
}

Change nested_removal(std::string_view group, std::string_view field) {
  return [group = std::string(group), field = std::string(field)](std::optional<Json> current) -> ChangeResult {
    return remove_nested_field(std::move(current), group, field);
  };
}

}  // namespace

bool user_setting_bool(std::string_view name, bool fallback) {
  const std::optional<Json> document = read_settings();
  if (!document) return fallback;
  const Json* value = find_member(*document, name);
  return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

std::optional<Json> user_setting(std::string_view group, std::string_view field) {
  const std::optional<Json> document = read_settings();
  const Json* value = group_field(document, group, field);
  if (value == nullptr) return std::nullopt;
  return *value;
}

std::optional<std::string> user_setting_string(std::string_view group, std::string_view field) {
  const std::optional<Json> value = user_setting(group, field);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> parse_theme_source(const std::optional<Json>& document) {
  if (!document) return std::nullopt;
  const Json* value = find_member(*document, "themeSource");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text == "dark" || text == "light" || text == "system") return text;
  return std::nullopt;
}

std::optional<std::string> theme_source() { return parse_theme_source(read_settings()); }

std::uint32_t clamp_concurrent_downloads(const Json* stored) {
  if (stored == nullptr) return kDefaultConcurrentDownloads;
  std::uint64_t count = 0;
  if (stored->is_number_unsigned()) {
    count = stored->get<std::uint64_t>();
  } else if (stored->is_number_integer() && stored->get<std::int64_t>() >= 0) {
    count = static_cast<std::uint64_t>(stored->get<std::int64_t>());
  } else {
    return kDefaultConcurrentDownloads;
  }
  if (count < 3) return 2;
  if (count > 20) return 20;
  return static_cast<std::uint32_t>(count);
}

std::uint32_t max_concurrent_downloads() {
  const std::optional<Json> document = read_settings();
  return clamp_concurrent_downloads(group_field(document, "download", "maxConcurrentDownloads"));
}

void set_user_setting_bool(std::string_view name, bool value) {
  (void)change_settings([&](std::optional<Json> current) -> ChangeResult {
    return set_top_level_field(std::move(current), name, value);
  });
}

void set_theme_source(std::string_view text) {
  (void)change_settings([&](std::optional<Json> current) -> ChangeResult {
    return set_top_level_field(std::move(current), "themeSource", std::string(text));
  });
}

std::expected<void, StoreError> set_document_field(std::string_view group, std::string_view field, Json value) {
  return change_settings([&](std::optional<Json> current) -> ChangeResult {
    return set_nested_field(std::move(current), group, field, std::move(value));
  });
}

void remove_user_setting(std::string_view group, std::string_view field) {
  (void)change_settings(nested_removal(group, field));
}

void remove_user_setting_ignoring_quiesce(std::string_view group, std::string_view field) {
  const auto directory = app_config_dir();
  if (!directory) return;
  (void)detail::update_document_ignoring_quiesce(*directory, kUserSettingsKey, nested_removal(group, field));
}

std::expected<void, StoreError> update_user_settings_group(std::string_view group,
                                                           std::vector<std::pair<std::string, Json>> set_fields,
                                                           const std::vector<std::string>& remove_fields) {
  return change_settings([&](std::optional<Json> current) -> ChangeResult {
    Json document = current && current->is_object() ? std::move(*current) : Json::object();
    for (auto& [field, value] : set_fields) document = set_nested_field(std::move(document), group, field, std::move(value));
    for (const auto& field : remove_fields) document = remove_nested_field(std::move(document), group, field);
    return document;
  });
}

}  // namespace quarn_store
