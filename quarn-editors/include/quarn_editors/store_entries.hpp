#pragma once

// The small shared operations on the entries of the editor list document:
// snapshot reads of its entries, typed views of them, and the one locked
// rewrite of a user-located entry. Reads never fail; every problem gives an
// empty list or nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_editors/editor_store.hpp"
#include "quarn_store/error.hpp"
#include "quarn_store/json.hpp"

namespace quarn_editors {

// The elements of `data` (copies); empty when the document is absent,
// unreadable, malformed, not an object, or its `data` is not an array.
std::vector<quarn_store::JsonBox> read_store_entries(const std::filesystem::path& config_dir);

// The view of one entry: none when it is not an object, has no string
// `version`, or no location can be read.
std::optional<StoreEntryView> parse_store_entry(const Json& entry);

// The views of the editors the user located (no non-empty `modules`), in the
// document's order; entries that do not parse are left out.
std::vector<StoreEntryView> located_store_entries(const std::filesystem::path& config_dir);

// The first entry that parses and whose version and effective architecture
// are byte-equal to the arguments.
std::optional<StoreEntryView> find_parsed_entry(const std::filesystem::path& config_dir, std::string_view version,
                                                std::string_view architecture);

// `folderPath` and `revisionHash` of the view's entry when non-empty strings.
std::optional<std::string> entry_folder_path(const StoreEntryView& view);
std::optional<std::string> entry_revision_hash(const StoreEntryView& view);

enum class LocatedRowOutcome { Written, Gone, Error };

struct LocatedRowUpdate {
  LocatedRowOutcome outcome = LocatedRowOutcome::Error;
  // Why nothing was written (Gone and Error); for logs only.
  std::optional<quarn_store::StoreError> error;
};

// Sets `modules` (and `revisionHash` when given) of the located entry of
// (version, architecture), deciding on the document read under its lock:
// Gone when the document or the entry no longer exists, Error when the entry
// was located again at another path, the document is malformed or the store
// fails. Nothing else in the document changes.
LocatedRowUpdate update_located_row(const std::filesystem::path& config_dir, std::string_view version,
                                    std::string_view architecture, std::string_view location, const Json& modules,
                                    std::optional<std::string_view> revision);

}  // namespace quarn_editors
