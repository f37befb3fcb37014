#include <algorithm>

#include "quarn_auth/account.hpp"
#include "quarn_auth/session.hpp"
#include "quarn_cloud_config/feature_flags.hpp"
#include "quarn_cloud_config/local_config.hpp"
#include "quarn_i18n/i18n.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/user_settings.hpp"
#include "quarn_zeph/argv_gate.hpp"
#include "quarn_zeph/services_config.hpp"
#include "quarn_zeph/ui/templates.hpp"
#include "quarn_zeph/state_loading/construction.hpp"

namespace quarn_zeph::state_loading {
namespace {

using quarn_store::Json;

// The machine policy, read once per process: the cached policy document,
// then the machine's own services configuration over it.
const quarn_cloud_config::local_config::LocalPolicy& machine_policy() {
  static const quarn_cloud_config::local_config::LocalPolicy policy = [] {
    const auto directory = quarn_store::app_config_dir();
    return quarn_cloud_config::local_config::local_policy(directory ? *directory : std::filesystem::path(),
                                                          services_config::applied_document());
  }();
  return policy;
}

bool flag_on(std::string_view key) {
  const Json value = quarn_cloud_config::feature_flag(key);
  return value.is_boolean() && value.get<bool>();
}

std::optional<Json> document(std::string_view key) {
  const auto directory = quarn_store::app_config_dir();
  if (!directory) return std::nullopt;
  return quarn_store::read_document_value(*directory, key);
}

bool document_bool(std::string_view key, bool fallback) { return quarn_store::get_bool(key, fallback); }

bool member_bool(const std::optional<Json>& object, std::string_view field, bool fallback) {
  if (!object) return fallback;
  const Json* value = quarn_store::find_member(*object, field);
  return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

bool user_group_bool(std::string_view group, std::string_view field, bool fallback) {
  const auto value = quarn_store::user_setting(group, field);
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

state::Theme stored_theme() {
  const auto source = quarn_store::theme_source();  // exactly "light", "dark" or "system"
  if (source == "light") return state::Theme::Light;
  if (source == "system") return state::Theme::System;
  return state::Theme::Dark;
}

void read_settings_copy(state::SettingsCopy& settings) {
  settings.show_product_names = user_group_bool("projects", "showProductNames", false);

  const auto skip_remove = document("skipRemoveConfirmation");
  settings.skip_remove_confirmation = member_bool(skip_remove, "always", false);
  settings.skip_remove_confirmation_timestamp = 0;
  if (skip_remove) {
    const Json* stamp = quarn_store::find_member(*skip_remove, "timestamp");
    if (stamp != nullptr && stamp->is_number_integer()) {
      if (stamp->is_number_unsigned()) {
        settings.skip_remove_confirmation_timestamp =
            static_cast<std::int64_t>(std::min<std::uint64_t>(stamp->get<std::uint64_t>(), INT64_MAX));
      } else {
        settings.skip_remove_confirmation_timestamp = std::max<std::int64_t>(stamp->get<std::int64_t>(), 0);
      }
    }
  }

  settings.show_project_ai_assistant = document_bool("showProjectAIAssistant", true);
  settings.project_include_ai_assistant.reset();
  if (const auto include = document("projectIncludeAIAssistant"); include && include->is_boolean()) {
    settings.project_include_ai_assistant = include->get<bool>();
  }
  settings.always_forward_to_single_editor = user_group_bool("deeplink", "alwaysForwardToSingleEditor", true);
  settings.max_concurrent_downloads = quarn_store::max_concurrent_downloads();
  settings.skip_uninstall_confirmation = quarn_store::user_setting_bool("skipUninstallConfirmation", false);
  settings.skip_delete_custom_template_confirmation =
      quarn_store::user_setting_bool("skipDeleteCustomTemplateConfirmation", false);
  settings.theme = stored_theme();
  settings.hide_on_editor_open = document_bool("hideQuarnOnEditorOpen", false);
  settings.minimize_to_tray = quarn_store::user_setting_bool("minimizeToTray", true);
  settings.hide_mac_os_menu_bar_icon = quarn_store::user_setting_bool("hideMacOsMenuBarIcon", false);
  settings.hide_project_issues = document_bool("hideProjectIssues", false);
  settings.hide_hdrp_deprecation_notes = document_bool("hideHdrpDeprecationNotes", false);
  settings.hide_birp_deprecation_notes = document_bool("hideBirpDeprecationNotes", false);
  settings.dismissed_project_issues.clear();
  if (const auto dismissed = document("dismissedProjectIssues"); dismissed && dismissed->is_array()) {
    for (const Json& item : *dismissed) {
      if (item.is_string()) settings.dismissed_project_issues.push_back(item.get<std::string>());
    }
  }
  settings.hide_get_set_up = document_bool("hideGetSetUp", false);
  settings.new_onboarding_experience = flag_on("new-onboarding-experience");
  const auto notifications = document("notificationPreferences");
  settings.notifications_enabled = member_bool(notifications, "enabled", false);
  settings.notifications_show_popups = member_bool(notifications, "showPopups", false);
  settings.notifications_silent = member_bool(notifications, "silent", false);
  settings.send_crash_reports = quarn_store::user_setting_bool("sendCrashReports", true);
  settings.language = static_cast<std::uint8_t>(std::min<std::size_t>(quarn_i18n::current_locale_index(), 9));
  // The channels offered depend on the account; until the settings window's
  // channel list exists, the first channel is in effect.
  settings.release_channel = 0;
  settings.update_server = quarn_store::user_setting_string("updater", "updateServer");
  settings.custom_update_server_url = quarn_store::user_setting_string("updater", "customServerUrl");
}

}  // namespace

state::QuarnWindow initial_state(zeph::app::App& app, const LaunchPresets& presets) {
  state::QuarnWindow s(state::FocusHandles::create(app.focus_table()));
  const auto& policy = machine_policy();

  // Session and switches.
  if (presets.signed_in) {
    s.session.signed_in = true;
  } else if (presets.welcome) {
    s.session.signed_in = false;
  } else {
    s.session.signed_in = quarn_auth::session::is_signed_in();
  }
  s.session.sign_in_not_required = presets.welcome ? false : policy.quarnDisableSignInRequired;
  s.session.learn_disabled = policy.quarnDisableLearn;
  s.session.sign_in_disabled = policy.quarnDisableSignin;
  s.session.arcade_enabled = flag_on("quarn-arcade");
  s.session.plugins_enabled = quarn_cloud_config::version_gated_feature(
      quarn_cloud_config::feature_flag("features-by-versions"), "quarn-plugins", kVersion);
  s.session.arcade_requested = presets.arcade && s.session.arcade_enabled;

  // Navigation and shell.
  s.navigation.page = start_page(presets, s.session.arcade_requested, s.session.plugins_enabled);
  s.navigation.sidebar_expanded = !presets.collapsed;
  s.navigation.activity_panel = presets.downloads ? state::ActivityPanel::Downloads : state::ActivityPanel::Closed;
  s.navigation.account_menu_open = presets.account;
  s.navigation.settings_open = presets.settings;
  s.navigation.settings_tab = presets.settings_tab;
  s.navigation.tools_menu_open = presets.tools_menu;
  s.navigation.bug_report_requested = presets.bug_report;

  read_settings_copy(s.settings);

  if (auto account = quarn_auth::active_account()) s.notifications.notifications_badge_key = account->foreign_key;

  // Projects.
  s.projects.columns_menu_open = presets.columns_menu;
  s.projects.add_menu_open = presets.add_menu;
  if (presets.row_menu) s.projects.projects_row_menu = 0;
  if (presets.version_menu) s.projects.version_menu = 0;

  // Installs, dialogs and pages.
  s.installs.install_modal_open = presets.install_modal;
  s.dialogs.add_repository_open = presets.add_repository;
  s.pages.new_project_page_open = presets.new_project || presets.open_page == "new-project";
  s.pages.fake_plugins = presets.fake_plugins;
  s.pages.fake_projects = presets.fake_projects;
  s.developer_data.developer_data_open = presets.developer_data;
  s.developer_data.developer_data_intro_open = presets.dev_data_intro;

  return s;
}

void load_preferences(state::QuarnWindow& window_state) {
  state::SettingsCopy& settings = window_state.settings;
  settings.minimize_to_tray = quarn_store::user_setting_bool("minimizeToTray", true);
  settings.hide_mac_os_menu_bar_icon = quarn_store::user_setting_bool("hideMacOsMenuBarIcon", false);
  settings.skip_uninstall_confirmation = quarn_store::user_setting_bool("skipUninstallConfirmation", false);
  settings.skip_delete_custom_template_confirmation =
      quarn_store::user_setting_bool("skipDeleteCustomTemplateConfirmation", false);
  settings.show_product_names = user_group_bool("projects", "showProductNames", false);
  settings.always_forward_to_single_editor = user_group_bool("deeplink", "alwaysForwardToSingleEditor", true);
  settings.max_concurrent_downloads = quarn_store::max_concurrent_downloads();
  const auto sort = quarn_store::user_setting_string("templates", "sortBy");
  settings.templates_sort = ui::templates::sort_index(sort ? std::optional<std::string_view>(*sort) : std::nullopt);
}

}  // namespace quarn_zeph::state_loading
