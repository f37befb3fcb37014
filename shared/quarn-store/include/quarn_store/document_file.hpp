#pragma once

// Document files: one JSON value per file, read whole and replaced
// atomically. None of these operations takes a document lock; the pipeline
// in document.hpp runs them under one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_store/error.hpp"
#include "quarn_store/json.hpp"

namespace quarn_store {

// The outcome of reading a document file.
struct DocumentRead {
  enum class Kind : std::uint8_t {
    Present,    // `value` holds the parsed value
    Absent,     // the file does not exist
    Malformed,  // the file is not UTF-8 or not exactly one JSON value
    Failed,     // any other read error, in `error`
  };
  Kind kind = Kind::Absent;
  JsonBox value;
  StoreError error;

  bool present() const { return kind == Kind::Present; }
};

// "<directory>/<key>.json". Keys are chosen by the program and not checked.
std::filesystem::path document_path(const std::filesystem::path& directory, std::string_view key);

DocumentRead read_document_file(const std::filesystem::path& path);
// The file's bytes as a document read takes them (a regular file within the
// document size limit); none on any failure.
std::optional<std::string> read_document_bytes(const std::filesystem::path& path);

// The bytes stored for a value: compact JSON, no trailing newline.
std::string serialize_document(const Json& value);

// Replaces the file's content atomically for every reader: a temporary
// sibling is written, flushed and renamed over the target (the canonical
// path, so a symbolic link stays and its target is replaced). A target the
// user cannot open for writing is repaired once a minute at most (see the
// implementation). Every failure leaves the target as it was.
[[nodiscard]] std::expected<void, StoreError> write_file_atomically(const std::filesystem::path& path,
                                                                    std::string_view bytes);

enum class RestoreOutcome : std::uint8_t { NothingToRestore, Restored, NotRestored };

// Moves the newest "<file>.<digits>-<text>.repair.tmp.bak" sibling back into
// place when the file is missing. The caller holds the document's lock.
RestoreOutcome restore_repair_backup(const std::filesystem::path& path);

// True when `entry_name` is `file_name`, ".", one or more ASCII digits, "-",
// one or more characters other than ".", and ".repair.tmp.bak".
bool is_repair_backup_name(std::string_view file_name, std::string_view entry_name);

// The first free "<path>.corrupt-<ms>-<n>" (n from 0 to 999), or none.
std::optional<std::filesystem::path> corrupt_name(const std::filesystem::path& path);
// True when a set-aside copy with exactly the bytes now in `path` exists.
bool has_identical_set_aside_copy(const std::filesystem::path& path);
// True when any set-aside copy of `path` exists (or that cannot be told).
bool has_set_aside_copy(const std::filesystem::path& path);

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
std::uint64_t now_millis();
// Lower-case base-36 digits, most significant first; "0" for zero.
std::string base36(std::uint64_t n);

}  // namespace quarn_store
