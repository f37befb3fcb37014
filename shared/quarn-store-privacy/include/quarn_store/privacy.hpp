#pragma once

// Consent to usage data, as `user-settings` records it: the opt-in rule that
// every sender asks first, and the operations that record a choice, reconcile
// it with the privacy center's answer and mark it synchronised. Errors never
// leave these operations: a failure answers false, none or Undecided.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "quarn_store/json.hpp"

namespace quarn_store {

// The outcome of reconciling a stored choice with the service's answer.
struct PrivacySyncDecision {
  enum class Kind : std::uint8_t { KeepNo = 0, KeepYes = 1, Adopt = 2, InSync = 3, Undecided = 4 };
  Kind kind = Kind::Undecided;
  // KeepNo/KeepYes: the user's entry exists and is pending, or the service
  // gave no answer; Adopt/InSync: the service's answer.
  bool flag = false;

  // Kind in the low byte, flag in the high byte.
  std::uint16_t packed() const {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(kind) | (flag ? 0x100 : 0));
  }
  friend bool operator==(const PrivacySyncDecision&, const PrivacySyncDecision&) = default;
};

// What a reader made of `user-settings`: a value, no file, or nothing usable
// (a read error, a malformed file, or a file that repeats a member name).
struct SettingsState {
  enum class Kind : std::uint8_t { Value, Absent, Unusable };
  Kind kind = Kind::Absent;
  JsonBox value;
};

// May usage data be sent for `user_id`: the rule on a state already read.
bool privacy_opt_in_rule(const SettingsState& state, bool set_aside_copy_exists, bool no_earlier_install,
                         std::string_view user_id);

// The rule on the document as it is now (no lock taken).
bool privacy_opted_in(std::string_view user_id);
// A copy of the user's entry of `privacyPreferences`, or none.
std::optional<Json> privacy_preference(std::string_view user_id);

// Writes {id, isOptedIn} as the user's one entry, at the end of the list.
bool set_privacy_opt_in(std::string_view user_id, bool opted_in);
// Writes {id, isOptedIn false, privacyCenterSync "pending"}: an opt-out the
// service still has to learn of.
bool record_privacy_opt_out(std::string_view user_id);
// Compares the stored choice with the service's (none: no answer) under the
// document lock, and stores an adopted or confirmed answer.
PrivacySyncDecision reconcile_privacy_choice(std::string_view user_id, std::optional<bool> service_answer);
// Marks the user's entry "synced" when it holds exactly `opted_in`.
bool mark_privacy_synced(std::string_view user_id, bool opted_in);

// At the first start on a machine without an earlier install: writes
// {"analyticsNewInstall":true} when there is no document yet.
bool mark_new_install(const std::filesystem::path& config_dir);
// Start-up's step for the settings store: marks a new install (above);
// nothing is reported.
void init_settings_store(const std::filesystem::path& config_dir);

// Absent, or a value that repeats no member name: true. Unreadable or
// malformed: false.
bool user_settings_rewritable(const std::filesystem::path& config_dir);

}  // namespace quarn_store
