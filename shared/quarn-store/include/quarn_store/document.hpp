#pragma once

// Reading, updating and replacing store documents. Every write goes through
// one pipeline: document lock, shutdown quiesce test, repair-backup restore,
// read, refusal of a `user-settings` file that repeats a member, set-aside
// copy of a malformed file, the change, compact serialisation, atomic write,
// unlock. Nothing is cached: every pass reads the file afresh.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_store/document_file.hpp"
#include "quarn_store/error.hpp"
#include "quarn_store/json.hpp"

namespace quarn_store {

// What a change returns: the new value to write, none to write nothing (the
// pass still succeeds), or an error (the pass fails with it, nothing is
// written). It gets the current value: none when the document is absent or
// was malformed. It runs under the document lock and must do no input or
// output of its own, nor take the same document's lock. Results of its own
// go back to the caller through captured variables.
using ChangeResult = std::expected<std::optional<Json>, StoreError>;
using Change = std::function<ChangeResult(std::optional<Json> current)>;

// The document of `key` in `directory`. When the file is missing but a
// repair backup of it exists, the backup is restored under the lock first.
DocumentRead read_document(const std::filesystem::path& directory, std::string_view key);
// The value when the document is present; none otherwise.
std::optional<Json> read_document_value(const std::filesystem::path& directory, std::string_view key);
// A copy of one member of the document's top-level object in the
// configuration directory; none when anything is missing or unreadable.
std::optional<Json> get_document_field(std::string_view key, std::string_view field);

// Read, change and write back under the document's lock. The directory is
// created (default permissions) when missing.
[[nodiscard]] std::expected<void, StoreError> update_document(const std::filesystem::path& directory,
                                                              std::string_view key, const Change& change);
// The same in the configuration directory (its error is the pass's error).
[[nodiscard]] std::expected<void, StoreError> update_document(std::string_view key, const Change& change);

// Replaces the whole document through the same pipeline.
[[nodiscard]] std::expected<void, StoreError> write_document(const std::filesystem::path& directory,
                                                             std::string_view key, Json value);
// A document that holds one JSON boolean, in the configuration directory;
// every failure is dropped.
void write_bool_document(std::string_view key, bool value);
// Such a document's boolean; `fallback` for any other content and on every
// failure.
bool get_bool(std::string_view key, bool fallback);

// Shutdown: from now on every write pass fails with "blob writes are
// quiesced for shutdown; refusing to write {}". Reads still work. Never
// cleared.
void quiesce_writes();
bool writes_quiesced();

// True when the JSON text (after an optional byte-order mark) has an object
// that names a member twice, at any depth; false for every other text.
bool has_repeated_key(std::string_view bytes);

// Change functions: pure functions on the current value. Insertion keeps an
// existing member's place and appends a new one; swap removal takes a member
// out and moves the last member into its place. "Object or fresh object":
// a non-object (or none) starts from an empty object.

// The object with `name` set.
Json set_top_level_field(std::optional<Json> current, std::string_view name, Json value);
// The object with `group` swap-removed, given `field`, and put back last.
Json set_nested_field(std::optional<Json> current, std::string_view group, std::string_view field, Json value);
// The object with `group` swap-removed; an object group loses `field` and is
// put back last only while it still has members.
Json remove_nested_field(std::optional<Json> current, std::string_view group, std::string_view field);
// The array with `text` appended unless a string element equals it; a
// non-array becomes ["text"].
Json append_unique_string(std::optional<Json> current, std::string_view text);
// The array without the string elements equal to any of `texts`; none when
// nothing was removed or the value is not an array.
std::optional<Json> remove_string(std::optional<Json> current, const std::vector<std::string>& texts);
// The string elements only, with `text` added (when absent) or removed.
Json set_string_membership(std::optional<Json> current, std::string_view text, bool member);
// The string elements only, with `text` appended when absent.
Json add_to_string_list(std::optional<Json> current, std::string_view text);

}  // namespace quarn_store
