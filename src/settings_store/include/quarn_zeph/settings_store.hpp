#pragma once

// The main program's own operations on store documents. Each is one pass of
// the store's pipeline on its document and returns the pipeline's error
// unchanged.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quarn_store/error.hpp"
#include "quarn_store/json.hpp"

namespace quarn_zeph::settings_store {

// `firstTimeSettings`: `showLearnTemplates` := false, only in a document that
// is an object already; true when it was written.
[[nodiscard]] std::expected<bool, quarn_store::StoreError> hide_learn_templates(const std::filesystem::path& directory);
// `skipRemoveConfirmation`: `always` made a boolean (false unless it is one),
// then `timestamp` := the milliseconds given.
[[nodiscard]] std::expected<void, quarn_store::StoreError> stamp_skip_remove_confirmation(
    const std::filesystem::path& directory, std::int64_t timestamp_ms);
// `secondaryInstallPath`: the whole document becomes the text.
[[nodiscard]] std::expected<void, quarn_store::StoreError> write_secondary_install_path(
    const std::filesystem::path& directory, std::string_view folder);

// ---- privacy ---------------------------------------------------------------

// The analytics choice of `user_id`, written as its `privacyPreferences`
// entry only while `generation` is still the user's newest choice (else
// `stale`) and the stored entry is still `expected` (else `conflict`). True
// when written.
[[nodiscard]] std::expected<bool, quarn_store::StoreError> update_privacy_preference_guarded(
    const std::filesystem::path& directory, std::string_view user_id, std::uint64_t generation,
    const std::optional<quarn_store::JsonBox>& expected, bool opted_in, bool synced, bool& stale, bool& conflict);

// ---- location documents ------------------------------------------------------

enum class LocationErrorKind : std::uint8_t {
  Store,              // the configuration directory, the folder test or the write: `error` says which
  ProtectedLocation,  // the folder is inside the program's own folder
  UnusableLocation,   // the folder cannot be used for projects
};
struct LocationError {
  LocationErrorKind kind = LocationErrorKind::Store;
  quarn_store::StoreError error;
  std::string text() const { return error.text(); }
};

inline constexpr std::string_view kProtectedLocationText = "the picked folder is inside the Quarn installation directory";
inline constexpr std::string_view kUnusableLocationText = "the picked projects location cannot be used";

// The editor install folder: the default install root is stored as the
// empty text (no folder test), any other folder must be writable. Then the
// editors of the previous location are kept listed; a failure of that is
// logged and passed over.
[[nodiscard]] std::expected<std::string, quarn_store::StoreError> set_install_location(std::string_view chosen);
// The default projects folder, after the projects-location check.
[[nodiscard]] std::expected<std::string, LocationError> set_projects_location(std::string_view chosen);

struct RememberedLocation {
  std::string previous;
  std::string stored;
};
// After an import: the folder becomes the default projects folder when the
// importer asks for it, found projects and it differs from the current one.
// A failed write is logged; the result is then none.
std::optional<RememberedLocation> remember_imported_projects_location(std::string_view folder, bool remember,
                                                                      std::uint64_t found);
void log_projects_location_failure(const quarn_store::StoreError& error);

// The kind name of the file-system error at the root of `error`
// ("PermissionDenied", ...), or "not an IO error".
std::string io_error_kind_text(const quarn_store::StoreError& error);

}  // namespace quarn_zeph::settings_store
