#pragma once

// The consent to usage analytics as the `user-settings` document records it,
// shared with the command-line tool: pure operations on JSON values. They
// touch no file except `has_existing_state`, which only looks; the settings
// store runs them on the document under its lock and writes the result.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "quarn_store/json.hpp"

namespace quarn_accounts {

// What the document says before any identity is looked at.
struct PrivacyBasis {
  enum class Kind : std::uint8_t { DefaultOptIn, DefaultOptOut, Entries, Undecided };
  Kind kind = Kind::Undecided;
  quarn_store::JsonBox entries;  // the `privacyPreferences` array, for Entries
};

// The outcome of comparing the local choice with the privacy center's.
struct ReconcileDecision {
  enum class Kind : std::uint8_t { Push, RemoteDiffers, InSync, NoDecision };
  Kind kind = Kind::NoDecision;
  bool value = false;     // Push: the choice to send; the others: the remote value
  bool explicit_ = false;  // Push only
};

// No settings object: Undecided. A `privacyPreferences` array: Entries; any
// other value of it: Undecided. Without it, `cliConsentShown` or
// `cliConsentDeclined` present and not false: Undecided. Then a new install,
// or `analyticsNewInstall` true: DefaultOptIn; else DefaultOptOut.
PrivacyBasis privacy_basis(const quarn_store::Json* settings, bool new_install);

// The `isOptedIn` of the first object entry whose `id` is `id` (false when it
// is not a boolean); none when no entry matches.
std::optional<bool> entry_opt_in(const quarn_store::Json& entries, std::string_view id);

// A copy of the first object entry of the array whose `id` is `id`.
std::optional<quarn_store::Json> find_privacy_entry(const quarn_store::Json* preferences, std::string_view id);

// The array without the identity's object entries, followed by the new entry
// {id, isOptedIn}; a value that is not an array starts empty.
quarn_store::Json put_privacy_entry(const quarn_store::Json* preferences, std::string_view id, bool opted_in);
// The same entry with `privacyCenterSync` "synced" or "pending" last.
quarn_store::Json put_privacy_entry_with_sync(const quarn_store::Json* preferences, std::string_view id,
                                              bool opted_in, bool synced);
// The array with the identity's first entry marked "synced", when that entry
// holds exactly `opted_in` and is not marked already; none otherwise.
std::optional<quarn_store::Json> mark_privacy_entry_synced(const quarn_store::Json* preferences, std::string_view id,
                                                           bool opted_in);

// The settings object with `analyticsNewInstall` true (an absent document
// starts empty); none for a document that is not an object or is marked.
std::optional<quarn_store::Json> mark_new_install(const quarn_store::Json* document);
bool is_marked_new_install(const quarn_store::Json& settings, bool force);

// True when any trace of an earlier install is in the configuration
// directory (or cannot be ruled out because looking failed).
bool has_existing_state(const std::filesystem::path& config_dir);

// The decision of a synchronisation, given the local choice worked out by the
// effective-consent rule and the remote value (none: unknown).
ReconcileDecision reconcile_privacy(const quarn_store::Json* settings, bool new_install, std::string_view id,
                                    bool local, std::optional<bool> remote);

}  // namespace quarn_accounts
