#pragma once

// Small preference documents: the first-run flags, the notification
// switches, the project-removal confirmation switch, the program's own
// record, the organisation of the new-project page and the developer-data
// group of `user-settings`. Writers are one pass of the document pipeline
// each and drop their failures unless they return them.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_store/error.hpp"
#include "quarn_store/json.hpp"

namespace quarn_store {

// Resolves the configuration directory, creates it with its missing parents
// ("failed to create <dir>" when that fails) and runs `then` on it.
[[nodiscard]] std::expected<void, StoreError> ensure_config_dir_then(
    const std::function<std::expected<void, StoreError>(const std::filesystem::path&)>& then);

// `firstTimeSettings`: false only when `hasSeenVornaCliAnnouncement` is true.
bool should_show_vorna_cli_announcement(const std::filesystem::path& config_dir);
[[nodiscard]] std::expected<void, StoreError> mark_vorna_cli_announcement_seen();

// `notificationPreferences`: `enabled` and `showPopups` both set to `on`.
void set_notifications_enabled(bool on);
// Any document: one top-level member set (an object is kept, anything else
// becomes a new object).
void set_field_in_document(std::string_view key, std::string_view field, Json value);
// `skipRemoveConfirmation`: `always` set, `timestamp` carried over (0 when it
// is not a signed 64-bit integer).
void set_skip_remove_confirmation(bool always);
// `quarnInfo`: `version` and `executablePath`.
void write_quarn_info(std::string_view version, std::string_view executable_path);
// `user-settings` group `developerData`: the organisation added to
// `bannerHiddenForOrganizationCorvaneIds` (string elements only).
void hide_banner_for_organization(std::string_view organization_id);
std::vector<std::string> banner_hidden_organizations();

}  // namespace quarn_store
