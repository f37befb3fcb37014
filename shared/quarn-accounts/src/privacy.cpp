#include "quarn_accounts/privacy.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <string>

#include "quarn_store/json_library.hpp"

namespace quarn_accounts {
namespace {

using quarn_store::Json;

bool is_entry_of(const Json& element, std::string_view id) {
  if (!element.is_object()) return false;
  const Json* entry_id = quarn_store::find_member(element, "id");
  return entry_id != nullptr && entry_id->is_string() && entry_id->get_ref<const std::string&>() == id;
}

bool set_and_not_false(const Json& settings, std::string_view name) {
  const Json* value = quarn_store::find_member(settings, name);
  return value != nullptr && !(value->is_boolean() && !value->get<bool>());
}

bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

}  // namespace

PrivacyBasis privacy_basis(const Json* settings, bool new_install) {
  using Kind = PrivacyBasis::Kind;
  if (settings == nullptr) return {Kind::Undecided, {}};
  if (const Json* preferences = quarn_store::find_member(*settings, "privacyPreferences")) {
    if (preferences->is_array()) return {Kind::Entries, *preferences};
    return {Kind::Undecided, {}};
  }
  if (set_and_not_false(*settings, "cliConsentShown") || set_and_not_false(*settings, "cliConsentDeclined")) {
    return {Kind::Undecided, {}};
  }
  if (new_install || is_true(quarn_store::find_member(*settings, "analyticsNewInstall"))) {
    return {Kind::DefaultOptIn, {}};
  }
  return {Kind::DefaultOptOut, {}};
}

std::optional<bool> entry_opt_in(const Json& entries, std::string_view id) {
  if (!entries.is_array()) return std::nullopt;
  for (const Json& element : entries) {
    if (!is_entry_of(element, id)) continue;
    const Json* opted_in = quarn_store::find_member(element, "isOptedIn");
    return opted_in != nullptr && opted_in->is_boolean() && opted_in->get<bool>();
  }
  return std::nullopt;
}

std::optional<Json> find_privacy_entry(const Json* preferences, std::string_view id) {
  if (preferences == nullptr || !preferences->is_array()) return std::nullopt;
  for (const Json& element : *preferences) {
    if (is_entry_of(element, id)) return element;
  }
  return std::nullopt;
}

Json put_privacy_entry(const Json* preferences, std::string_view id, bool opted_in) {
  Json kept = Json::array();
  if (preferences != nullptr && preferences->is_array()) {
    for (const Json& element : *preferences) {
      if (!is_entry_of(element, id)) kept.push_back(element);
    }
  }
  Json entry = Json::object();
  quarn_store::set_member(entry, "id", std::string(id));
  quarn_store::set_member(entry, "isOptedIn", opted_in);
  kept.push_back(std::move(entry));
  return kept;
}

Json put_privacy_entry_with_sync(const Json* preferences, std::string_view id, bool opted_in, bool synced) {
  Json entries = put_privacy_entry(preferences, id, opted_in);
  quarn_store::set_member(entries.back(), "privacyCenterSync", synced ? "synced" : "pending");
  return entries;
}

std::optional<Json> mark_privacy_entry_synced(const Json* preferences, std::string_view id, bool opted_in) {
  if (preferences == nullptr || !preferences->is_array()) return std::nullopt;
  Json marked = *preferences;
  for (Json& element : marked) {
    if (!is_entry_of(element, id)) continue;
    const Json* value = quarn_store::find_member(element, "isOptedIn");
    if (value == nullptr || !value->is_boolean() || value->get<bool>() != opted_in) return std::nullopt;
    const Json* sync = quarn_store::find_member(element, "privacyCenterSync");
    if (sync != nullptr && sync->is_string() && sync->get_ref<const std::string&>() == "synced") return std::nullopt;
    quarn_store::set_member(element, "privacyCenterSync", "synced");
    return marked;
  }
  return std::nullopt;
}

std::optional<Json> mark_new_install(const Json* document) {
  Json settings = document != nullptr ? *document : Json::object();
  if (!settings.is_object()) return std::nullopt;
  if (is_true(quarn_store::find_member(settings, "analyticsNewInstall"))) return std::nullopt;
  quarn_store::set_member(settings, "analyticsNewInstall", true);
  return settings;
}

bool is_marked_new_install(const Json& settings, bool force) {
  return force || is_true(quarn_store::find_member(settings, "analyticsNewInstall"));
}

bool has_existing_state(const std::filesystem::path& config_dir) {
  // Files of this program, of the command-line tool and of the program's
  // earlier generation ("Local Storage", "Preferences").
  static constexpr std::array<std::string_view, 8> kTraces = {
      "user-settings.json", "languageConfig.json", "accounts.db", "quarn.db", "install-state/install-state.db",
      "quarn-zeph/amplitude-device-id", "Local Storage", "Preferences"};
  for (const std::string_view trace : kTraces) {
    const std::filesystem::path path = config_dir / trace;
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 || errno != ENOENT) return true;
  }
  return false;
}

ReconcileDecision reconcile_privacy(const Json* settings, bool new_install, std::string_view id, bool local,
                                    std::optional<bool> remote) {
  using Kind = ReconcileDecision::Kind;
  const PrivacyBasis basis = privacy_basis(settings, new_install);
  if (basis.kind == PrivacyBasis::Kind::Undecided) return {Kind::NoDecision, false, false};
  if (basis.kind == PrivacyBasis::Kind::Entries) {
    if (const auto entry = find_privacy_entry(&*basis.entries, id)) {
      const Json* value = quarn_store::find_member(*entry, "isOptedIn");
      if (value == nullptr || !value->is_boolean()) return {Kind::NoDecision, false, false};
      const bool stored = value->get<bool>();
      const Json* sync = quarn_store::find_member(*entry, "privacyCenterSync");
      const bool pending = sync != nullptr && sync->is_string() && sync->get_ref<const std::string&>() == "pending";
      if (!remote || pending) return {Kind::Push, stored, true};
      return {*remote == stored ? Kind::InSync : Kind::RemoteDiffers, *remote, false};
    }
  }
  if (!remote) return {Kind::Push, local, false};
  return {*remote == local ? Kind::InSync : Kind::RemoteDiffers, *remote, false};
}

}  // namespace quarn_accounts
