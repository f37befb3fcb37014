#pragma once

// Two small store documents that remember decisions about editor folders:
// `excludedEditorFolders` (folders the user dropped from the list, which the
// scan skips) and `located-editor-unsupported-v1` (located editors the
// release catalog does not know). Reads never fail; writes are one locked
// read-modify-write each.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_store/error.hpp"

namespace quarn_editors {

inline constexpr std::string_view kUnsupportedLocatedKey = "located-editor-unsupported-v1";

// Appends the folder to `data` unless a string equal to it is there; drops
// `schema_version`; keeps every other member and element.
std::expected<void, quarn_store::StoreError> exclude_editor_folder(const std::filesystem::path& config_dir,
                                                                   std::string_view folder);
// Removes every string of `data` equal to the folder, with the same
// normalisation as adding. Errors are returned.
std::expected<void, quarn_store::StoreError> remove_excluded_folder(const std::filesystem::path& config_dir,
                                                                    std::string_view folder);
// The same in the configuration directory; a failure is logged as "could
// not clear the excluded-editor folder: ..." and not returned.
void clear_excluded_folder(const std::filesystem::path& folder);

// The keys of `located-editor-unsupported-v1` ("<version>-<architecture>").
std::vector<std::string> unsupported_located_editors(const std::filesystem::path& config_dir);
std::expected<void, quarn_store::StoreError> mark_located_unsupported(const std::filesystem::path& config_dir,
                                                                      std::string_view key);
// Removes the key; nothing is written when it is not listed.
std::expected<void, quarn_store::StoreError> clear_located_unsupported(const std::filesystem::path& config_dir,
                                                                       std::string_view key);

// Warning lines of bookkeeping writes that fail and are passed over; the
// error text is redacted.
void log_clear_excluded_failed(const quarn_store::StoreError& error);
void log_drop_missing_failed(const quarn_store::StoreError& error);
void log_superseded_removal_failed(std::string_view version, const quarn_store::StoreError& error);

}  // namespace quarn_editors
