#include "quarn_store/privacy.hpp"

#include <sys/stat.h>

#include <functional>
#include <string>

#include "quarn_accounts/privacy.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/document_file.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/user_settings.hpp"

namespace quarn_store {
namespace {

using Decision = PrivacySyncDecision::Kind;

std::filesystem::path settings_path(const std::filesystem::path& config_dir) {
  return document_path(config_dir, kUserSettingsKey);
}

SettingsState read_state(const std::filesystem::path& config_dir) {
  DocumentRead read = read_document(config_dir, kUserSettingsKey);
  switch (read.kind) {
    case DocumentRead::Kind::Absent: return {SettingsState::Kind::Absent, {}};
    case DocumentRead::Kind::Failed:
    case DocumentRead::Kind::Malformed: return {SettingsState::Kind::Unusable, {}};
    case DocumentRead::Kind::Present: break;
  }
  // A reader takes the later of two repeated members; the file says two
  // things, so it decides nothing.
  const auto bytes = read_document_bytes(settings_path(config_dir));
  if (!bytes || has_repeated_key(*bytes)) return {SettingsState::Kind::Unusable, {}};
  return {SettingsState::Kind::Value, std::move(read.value)};
}

bool no_earlier_install(const std::filesystem::path& config_dir) {
  return !quarn_accounts::has_existing_state(config_dir);
}

void create_directory_quietly(const std::filesystem::path& directory) {
  std::error_code ignored;
  std::filesystem::create_directories(directory, ignored);
}

// One pass that replaces the user's entry through `entries`.
bool write_entry(const std::function<Json(const Json* current)>& entries) {
  const auto directory = app_config_dir();
  if (!directory) return false;
  create_directory_quietly(*directory);
  return update_document(*directory, kUserSettingsKey, [&](std::optional<Json> current) -> ChangeResult {
           Json settings = current && current->is_object() ? std::move(*current) : Json::object();
           Json list = entries(find_member(settings, "privacyPreferences"));
           set_member(settings, "privacyPreferences", std::move(list));
           return settings;
         }).has_value();
}

PrivacySyncDecision to_sync_decision(const quarn_accounts::ReconcileDecision& decision) {
  using Kind = quarn_accounts::ReconcileDecision::Kind;
  switch (decision.kind) {
    case Kind::Push: return {decision.value ? Decision::KeepYes : Decision::KeepNo, decision.explicit_};
    case Kind::RemoteDiffers: return {Decision::Adopt, decision.value};
    case Kind::InSync: return {Decision::InSync, decision.value};
    case Kind::NoDecision: break;
  }
  return {Decision::Undecided, false};
}

bool file_exists(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

bool privacy_opt_in_rule(const SettingsState& state, bool set_aside_copy_exists, bool no_earlier_install_flag,
                         std::string_view user_id) {
  const Json empty = Json::object();
  const Json* settings = nullptr;
  if (state.kind == SettingsState::Kind::Absent) {
    settings = &empty;
  } else if (state.kind == SettingsState::Kind::Value && state.value->is_object()) {
    settings = &*state.value;
  }
  const quarn_accounts::PrivacyBasis basis = quarn_accounts::privacy_basis(settings, no_earlier_install_flag);
  switch (basis.kind) {
    // A malformed file was set aside: what it said is unknown, so the
    // default of a new install does not apply.
    case quarn_accounts::PrivacyBasis::Kind::DefaultOptIn: return !set_aside_copy_exists;
    case quarn_accounts::PrivacyBasis::Kind::Entries:
      return quarn_accounts::entry_opt_in(*basis.entries, user_id).value_or(false);
    case quarn_accounts::PrivacyBasis::Kind::DefaultOptOut:
    case quarn_accounts::PrivacyBasis::Kind::Undecided: break;
  }
  return false;
}

bool privacy_opted_in(std::string_view user_id) {
  const auto directory = app_config_dir();
  if (!directory) return false;
  const bool set_aside = has_set_aside_copy(settings_path(*directory));
  return privacy_opt_in_rule(read_state(*directory), set_aside, no_earlier_install(*directory), user_id);
}

std::optional<Json> privacy_preference(std::string_view user_id) {
  const auto directory = app_config_dir();
  if (!directory) return std::nullopt;
  const std::optional<Json> settings = read_document_value(*directory, kUserSettingsKey);
  if (!settings || !settings->is_object()) return std::nullopt;
  return quarn_accounts::find_privacy_entry(find_member(*settings, "privacyPreferences"), user_id);
}

bool set_privacy_opt_in(std::string_view user_id, bool opted_in) {
  return write_entry([&](const Json* current) {
    return quarn_accounts::put_privacy_entry(current, user_id, opted_in);
  });
}

bool record_privacy_opt_out(std::string_view user_id) {
  return write_entry([&](const Json* current) {
    return quarn_accounts::put_privacy_entry_with_sync(current, user_id, false, false);
  });
}

PrivacySyncDecision reconcile_privacy_choice(std::string_view user_id, std::optional<bool> service_answer) {
  const PrivacySyncDecision undecided{Decision::Undecided, false};
  const auto directory = app_config_dir();
  if (!directory || !user_settings_rewritable(*directory)) return undecided;
  const bool new_install = no_earlier_install(*directory);
  const std::filesystem::path path = settings_path(*directory);

  PrivacySyncDecision decision = undecided;
  const auto pass = update_document(*directory, kUserSettingsKey, [&](std::optional<Json> current) -> ChangeResult {
    decision = undecided;
    if (current && !current->is_object()) return std::nullopt;
    // No value: absent, or malformed and copied aside just now (the file
    // stays in place until something replaces it). Only a missing file
    // starts from nothing.
    if (!current && file_exists(path)) return std::nullopt;
    const Json settings = current ? std::move(*current) : Json::object();
    const Json* preferences = find_member(settings, "privacyPreferences");
    const bool set_aside = has_set_aside_copy(path);
    if (set_aside && !quarn_accounts::find_privacy_entry(preferences, user_id)) return std::nullopt;

    const SettingsState state = current ? SettingsState{SettingsState::Kind::Value, settings}
                                        : SettingsState{SettingsState::Kind::Absent, {}};
    const bool local = privacy_opt_in_rule(state, set_aside, new_install, user_id);
    decision = to_sync_decision(
        quarn_accounts::reconcile_privacy(&settings, new_install, user_id, local, service_answer));
    if (decision.kind == Decision::Adopt) {
      Json changed = settings;
      set_member(changed, "privacyPreferences",
                 quarn_accounts::put_privacy_entry_with_sync(preferences, user_id, decision.flag, true));
      return changed;
    }
    if (decision.kind == Decision::InSync) {
      auto marked = quarn_accounts::mark_privacy_entry_synced(preferences, user_id, decision.flag);
      if (!marked) return std::nullopt;
      Json changed = settings;
      set_member(changed, "privacyPreferences", std::move(*marked));
      return changed;
    }
    return std::nullopt;
  });
  return pass ? decision : undecided;
}

bool mark_privacy_synced(std::string_view user_id, bool opted_in) {
  const auto directory = app_config_dir();
  if (!directory || !user_settings_rewritable(*directory)) return false;
  bool changed = false;
  const auto pass = update_document(*directory, kUserSettingsKey, [&](std::optional<Json> current) -> ChangeResult {
    changed = false;
    if (!current || !current->is_object()) return std::nullopt;
    auto marked = quarn_accounts::mark_privacy_entry_synced(find_member(*current, "privacyPreferences"), user_id,
                                                            opted_in);
    if (!marked) return std::nullopt;
    set_member(*current, "privacyPreferences", std::move(*marked));
    changed = true;
    return std::move(*current);
  });
  return pass && changed;
}

bool mark_new_install(const std::filesystem::path& config_dir) {
  if (quarn_accounts::has_existing_state(config_dir)) return false;
  create_directory_quietly(config_dir);
  bool written = false;
  const auto pass = update_document(config_dir, kUserSettingsKey, [&](std::optional<Json> current) -> ChangeResult {
    written = false;
    if (current) return std::nullopt;
    written = true;
    return quarn_accounts::mark_new_install(nullptr);
  });
  return pass && written;
}

void init_settings_store(const std::filesystem::path& config_dir) { (void)mark_new_install(config_dir); }

bool user_settings_rewritable(const std::filesystem::path& config_dir) {
  return read_state(config_dir).kind != SettingsState::Kind::Unusable;
}

}  // namespace quarn_store
