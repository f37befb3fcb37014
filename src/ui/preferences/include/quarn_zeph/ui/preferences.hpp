#pragma once

// Preference writes of the window's actions. Each runs synchronously inside
// the window's update; every store failure is dropped except the privacy
// choice's outcome.

#include <cstdint>
#include <optional>
#include <string_view>

#include "quarn_store/json.hpp"

namespace quarn_zeph::ui {

// `skipRemoveConfirmation`.`timestamp` := the time (milliseconds).
void record_skip_remove_time(std::int64_t time_ms);

}  // namespace quarn_zeph::ui

namespace quarn_zeph::ui::new_project {

// Turns the learning templates' offer off once: nothing when
// `showLearnTemplates` is already false or there is no `firstTimeSettings`.
void mark_learn_templates_seen();

}  // namespace quarn_zeph::ui::new_project

namespace quarn_zeph::ui::settings::panes::security_privacy {

enum class PrivacySaveOutcome : std::uint8_t { Written = 0, Conflict = 1, Stale = 2, Error = 3 };

// Stores the analytics choice through the guarded update.
PrivacySaveOutcome save_privacy_choice(std::string_view user_id, bool opted_in, bool synced,
                                       const std::optional<quarn_store::JsonBox>& expected, std::uint64_t generation);

}  // namespace quarn_zeph::ui::settings::panes::security_privacy
