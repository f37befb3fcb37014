#pragma once

// The editor list document `editors-v2`: {"schema_version":"v2","data":[...]}
// whose entries are identified by `version` and `architecture` (a missing or
// non-string architecture counts as "x86_64"). Every change here is one
// read-modify-write under the document's lock; every decision is taken on
// the document read under that lock.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn_store/error.hpp"
#include "quarn_store/json.hpp"

namespace quarn_editors {

using quarn_store::Json;

inline constexpr std::string_view kEditorListKey = "editors-v2";

// Locating an editor whose version and architecture are already listed: the
// ordinary outcome of locating it twice, not a storage failure.
struct AlreadyInList {
  std::string version;
  // "install:ERROR_EDITOR_ALREADY_IN_LIST_BODY" with `version` filled in.
  std::string text() const;
  // AlreadyInList { version: "6000.0.23f1" }
  std::string debug() const;
};

struct EditorListError {
  std::variant<quarn_store::StoreError, AlreadyInList> error;

  bool already_listed() const { return std::holds_alternative<AlreadyInList>(error); }
  std::string text() const;
};

// Entry helpers ------------------------------------------------------------

// Index of the first object entry whose `version` string equals `version`
// and whose architecture equals `architecture` (none: "x86_64").
std::optional<std::size_t> find_store_entry(const Json& entries, std::string_view version,
                                            std::optional<std::string_view> architecture);
// The `location` string, or the first string element of a `location` array
// wherever it stands (an empty string counts): the lenient reading of the list.
std::optional<std::string> entry_location(const Json& entry);
// The `location` string, or the first element of a `location` array only when
// that element is a string: the strict reading of the supersession rules.
std::optional<std::string> leading_location(const Json& entry);
// True only when the entry has a location and it is really gone from disk
// (a location on an absent drive, or one that cannot be told, is not).
bool entry_location_missing(const Json& entry);
// True when `location` is the given text, or an array holding it anywhere.
bool entry_matches_location(const Json& entry, std::string_view location);
// Same location (a string, or the first element of an array when that is a
// string) and a `version` that is absent, not a string or another one.
bool is_superseded_at_location(const Json& entry, std::string_view location, std::string_view version);
// The location of every entry that has one, in order.
std::vector<std::string> entry_locations(const Json& entries);

// One entry read as version, architecture ("x86_64" when absent; an empty
// string stays empty) and location, with a copy of the whole entry.
struct StoreEntryView {
  std::string version;
  std::string architecture;
  std::string location;
  quarn_store::JsonBox entry;
};
// The object entries with a string `version` and a usable location whose
// `modules` is absent, not an array or empty: editors located by hand.
std::vector<StoreEntryView> entries_without_modules(const Json& entries);

// The distinct string elements of an array, in first-seen order.
std::vector<std::string> string_list(const Json* value);
// The parent of the parent, or none.
std::optional<std::filesystem::path> grandparent_path(const std::filesystem::path& path);

namespace retired_root {
// Refreshes an entry in place: drops its install-specific members (swap
// removal), copies in every member of `fresh`, and adds an empty `modules`
// when `fresh` has none.
void strip_entry_fields(Json& existing, const Json& fresh);
}  // namespace retired_root

// Membership operations -------------------------------------------------------

// Adds the entry of an editor the user located. An entry at the same location
// with another version goes first. When (version, architecture) is listed and
// its location is really missing, that entry is refreshed in its place;
// listed otherwise: AlreadyInList, nothing written. Errors: the store's,
// "editors-v2 store is malformed" when `data` is not an array.
std::expected<void, EditorListError> store_located_entry(const std::filesystem::path& config_dir, const Json& entry,
                                                         std::string_view location, std::string_view version,
                                                         std::optional<std::string_view> architecture);

// Removes every entry whose `location` is the path, or a list holding it
// anywhere (uninstall, removal from the list, clean-up of a failed install).
// Always writes; an absent document becomes {}.
std::expected<void, quarn_store::StoreError> forget_location(const std::filesystem::path& config_dir,
                                                             std::string_view location);

// Removes the entries at `location` (a string, or the first element of a
// list) whose version is not `version`. The document is read first and is
// rewritten only when such an entry exists.
std::expected<void, quarn_store::StoreError> remove_superseded_located(const std::filesystem::path& config_dir,
                                                                       std::string_view location,
                                                                       std::string_view version);

// Copies the "selected" flags of the folder's `modules.json` into the
// `modules` of every entry whose editor folder is `folder` (as bytes, or as
// paths): an existing "selected" or "isInstalled" takes the file's boolean;
// absent keys are never added. Writes only when something changed; an
// unreadable or non-array `modules.json` changes nothing.
std::expected<void, quarn_store::StoreError> sync_entry_module_flags(const std::filesystem::path& config_dir,
                                                                     const std::filesystem::path& folder);

// A failed install that stays listed: the first entry of (version,
// architecture) goes when it points at this folder's executable or at a
// location that is gone. A failure is logged, not returned.
void drop_missing_located_record(const std::filesystem::path& config_dir, std::string_view version,
                                 std::optional<std::string_view> architecture, const std::filesystem::path& folder);

// Writes the list migrated from the legacy `editors` document unless an
// `editors-v2` object with members already exists: then nothing is written
// and the existing document is returned for the caller to use instead.
struct SeedOutcome {
  bool written = false;
  std::optional<quarn_store::JsonBox> existing;
};
std::expected<SeedOutcome, quarn_store::StoreError> seed_editor_list(const std::filesystem::path& config_dir,
                                                                     Json seed);

namespace retired_root {

// An editor found under a retired install root, with its ready entry.
struct FoundEditor {
  std::string version;
  std::optional<std::string> architecture;
  quarn_store::JsonBox entry;
};

// Brings the list in line with the editors found after an install root
// changed: drops the entries `is_retired` selects, refreshes listed entries
// whose location is gone and appends unlisted editors, adding one to
// `counter` for each. Writes only when the document changed; returns whether
// it wrote.
std::expected<bool, quarn_store::StoreError> reconcile_editor_list(
    const std::filesystem::path& config_dir, const std::function<bool(const Json& entry)>& is_retired,
    const std::vector<FoundEditor>& found, std::uint64_t& counter);

}  // namespace retired_root
}  // namespace quarn_editors
