#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn_zeph/state/enums.hpp"

namespace quarn_zeph::state {

// The preferences copied from the store when the window was created, and the
// update-check state the settings window shows.
struct SettingsCopy {
  bool show_product_names = false;
  bool skip_remove_confirmation = false;
  std::int64_t skip_remove_confirmation_timestamp = 0;
  bool show_project_ai_assistant = true;
  std::optional<bool> project_include_ai_assistant;
  bool always_forward_to_single_editor = true;
  std::uint32_t max_concurrent_downloads = 2;
  bool skip_uninstall_confirmation = false;
  bool skip_delete_custom_template_confirmation = false;
  Theme theme = Theme::Dark;
  // What the theme decision gave: light 0, dark 1, system 2.
  std::uint8_t theme_choice = 1;
  bool hide_on_editor_open = false;
  bool minimize_to_tray = true;
  bool hide_mac_os_menu_bar_icon = false;
  bool hide_project_issues = false;
  bool hide_hdrp_deprecation_notes = false;
  bool hide_birp_deprecation_notes = false;
  std::vector<std::string> dismissed_project_issues;
  bool hide_get_set_up = false;
  bool new_onboarding_experience = false;
  bool notifications_enabled = false;
  bool notifications_show_popups = false;
  bool notifications_silent = false;
  bool send_crash_reports = true;
  // de 0, en 1, es 2, fr 3, ja_jp 4, ko_kr 5, pt_br 6, ru 7, zh_cn 8, zh_tw 9.
  std::uint8_t language = 1;
  std::uint8_t release_channel = 0;
  std::optional<std::string> update_server;
  std::optional<std::string> custom_update_server_url;
  // The templates page's stored sort order (`templates.sortBy`, as the
  // templates page numbers it).
  std::uint8_t templates_sort = 0;

  bool update_checking = false;
  bool update_up_to_date = false;
  std::uint8_t update_status_code = 0;
  std::optional<std::string> update_last_check_time_text;
};

}  // namespace quarn_zeph::state
