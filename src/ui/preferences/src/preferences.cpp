#include "quarn_zeph/ui/preferences.hpp"

#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_zeph/settings_store.hpp"

namespace quarn_zeph::ui {

void record_skip_remove_time(std::int64_t time_ms) {
  const auto directory = quarn_store::app_config_dir();
  if (!directory) return;
  (void)settings_store::stamp_skip_remove_confirmation(*directory, time_ms);
}

}  // namespace quarn_zeph::ui

namespace quarn_zeph::ui::new_project {

void mark_learn_templates_seen() {
  const auto shown = quarn_store::get_document_field("firstTimeSettings", "showLearnTemplates");
  if (shown && shown->is_boolean() && !shown->get<bool>()) return;
  const auto directory = quarn_store::app_config_dir();
  if (!directory) return;
  (void)settings_store::hide_learn_templates(*directory);
}

}  // namespace quarn_zeph::ui::new_project

namespace quarn_zeph::ui::settings::panes::security_privacy {

PrivacySaveOutcome save_privacy_choice(std::string_view user_id, bool opted_in, bool synced,
                                       const std::optional<quarn_store::JsonBox>& expected, std::uint64_t generation) {
  const auto directory = quarn_store::app_config_dir();
  if (!directory) return PrivacySaveOutcome::Error;
  std::error_code ignored;
  std::filesystem::create_directories(*directory, ignored);
  bool stale = false;
  bool conflict = false;
  const auto written = settings_store::update_privacy_preference_guarded(*directory, user_id, generation, expected,
                                                                         opted_in, synced, stale, conflict);
  if (!written) return PrivacySaveOutcome::Error;
  if (stale) return PrivacySaveOutcome::Stale;
  if (conflict) return PrivacySaveOutcome::Conflict;
  return PrivacySaveOutcome::Written;
}

}  // namespace quarn_zeph::ui::settings::panes::security_privacy
