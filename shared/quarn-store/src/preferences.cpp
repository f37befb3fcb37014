#include "quarn_store/preferences.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/user_settings.hpp"

namespace quarn_store {
namespace {

Json object_of(std::optional<Json> current) {
  return current && current->is_object() ? std::move(*current) : Json::object();
}

// Resolve, create (errors ignored) and run one pass; every failure dropped.
void write_quietly(std::string_view key, const Change& change) {
  const auto directory = app_config_dir();
  if (!directory) return;
  std::error_code ignored;
  std::filesystem::create_directories(*directory, ignored);
  (void)update_document(*directory, key, change);
}

std::vector<std::string> hidden_organizations_of(const std::optional<Json>& settings) {
  std::vector<std::string> ids;
  if (!settings) return ids;
  const Json* group = find_member(*settings, "developerData");
  if (group == nullptr || !group->is_object()) return ids;
  const Json* list = find_member(*group, "bannerHiddenForOrganizationCorvaneIds");
  if (list == nullptr || !list->is_array()) return ids;
  for (const Json& element : *list) {
    if (element.is_string()) ids.push_back(element.get<std::string>());
  }
  return ids;
}

}  // namespace

std::expected<void, StoreError> ensure_config_dir_then(
    const std::function<std::expected<void, StoreError>(const std::filesystem::path&)>& then) {
  const auto directory = app_config_dir();
  if (!directory) return std::unexpected(directory.error());
  std::error_code error;
  std::filesystem::create_directories(*directory, error);
  if (error) return std::unexpected(io_error("failed to create " + directory->string(), error));
  return then(*directory);
}

bool should_show_vorna_cli_announcement(const std::filesystem::path& config_dir) {
  const std::optional<Json> flags = read_document_value(config_dir, "firstTimeSettings");
  if (!flags) return true;
  const Json* seen = find_member(*flags, "hasSeenVornaCliAnnouncement");
  return !(seen != nullptr && seen->is_boolean() && seen->get<bool>());
}

std::expected<void, StoreError> mark_vorna_cli_announcement_seen() {
  return ensure_config_dir_then([](const std::filesystem::path& directory) {
    return update_document(directory, "firstTimeSettings", [](std::optional<Json> current) -> ChangeResult {
      return set_top_level_field(std::move(current), "hasSeenVornaCliAnnouncement", true);
    });
  });
}

void set_notifications_enabled(bool on) {
  write_quietly("notificationPreferences", [on](std::optional<Json> current) -> ChangeResult {
    Json preferences = object_of(std::move(current));
    set_member(preferences, "enabled", on);
    set_member(preferences, "showPopups", on);
    return preferences;
  });
}

void set_field_in_document(std::string_view key, std::string_view field, Json value) {
  write_quietly(key, [&](std::optional<Json> current) -> ChangeResult {
    return set_top_level_field(std::move(current), field, std::move(value));
  });
}

void set_skip_remove_confirmation(bool always) {
  write_quietly("skipRemoveConfirmation", [always](std::optional<Json> current) -> ChangeResult {
    Json confirmation = object_of(std::move(current));
    std::int64_t stamp = 0;
    if (const Json* old = find_member(confirmation, "timestamp"); old != nullptr) {
      if (old->is_number_integer() && !old->is_number_unsigned()) {
        stamp = old->get<std::int64_t>();
      } else if (old->is_number_unsigned() && old->get<std::uint64_t>() <= INT64_MAX) {
        stamp = static_cast<std::int64_t>(old->get<std::uint64_t>());
      }
    }
    set_member(confirmation, "always", always);
    set_member(confirmation, "timestamp", stamp);
    return confirmation;
  });
}

void write_quarn_info(std::string_view version, std::string_view executable_path) {
  write_quietly("quarnInfo", [&](std::optional<Json> current) -> ChangeResult {
    Json info = object_of(std::move(current));
    set_member(info, "version", std::string(version));
    set_member(info, "executablePath", std::string(executable_path));
    return info;
  });
}

void hide_banner_for_organization(std::string_view organization_id) {
  write_quietly(kUserSettingsKey, [&](std::optional<Json> current) -> ChangeResult {
    std::vector<std::string> ids = hidden_organizations_of(current);
    if (std::find(ids.begin(), ids.end(), organization_id) == ids.end()) ids.emplace_back(organization_id);
    Json list = Json::array();
    for (auto& id : ids) list.push_back(std::move(id));
    return set_nested_field(std::move(current), "developerData", "bannerHiddenForOrganizationCorvaneIds",
                            std::move(list));
  });
}

std::vector<std::string> banner_hidden_organizations() {
  const auto directory = app_config_dir();
  if (!directory) return {};
  return hidden_organizations_of(read_document_value(*directory, kUserSettingsKey));
}

}  // namespace quarn_store
