#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace quarn_store {

enum class StoreErrorKind : std::uint8_t {
  Io,            // a file-system operation failed (the cause says which)
  ConfigDir,     // the configuration directory cannot be resolved
  LockTimeout,   // the lock stayed held through every allowed wait
  Lock,          // the lock protocol failed (stat, claim or removal of a stale lock)
  Quiesced,      // writes are stopped for shutdown
  RepairBackup,  // a repair backup exists but could not be moved into place
  Read,          // the document could not be read before writing it
  RepeatedKey,   // the document repeats a member name and is left untouched
  SetAside,      // a malformed document could not be copied aside
  Write,         // the new content could not be written
  Malformed,     // the document has a shape the operation cannot work on
  Change,        // the change itself refused
};

// An error of the store: an English message that names the document (or the
// path) and, where one exists, the file-system error that caused it.
struct StoreError {
  StoreErrorKind kind = StoreErrorKind::Io;
  std::string message;
  std::error_code cause;

  // The message followed by ": " and the cause, when there is one; the
  // cause alone for an error passed on unwrapped (empty message).
  std::string text() const;
  // `text()` with the home directory and credentials taken out, for logs and
  // error details that leave the store.
  std::string detail() const;
};

StoreError io_error(std::string message, std::error_code cause);
StoreError io_error(std::string message, int errno_value);

// The CamelCase name of a file-system error's kind, as written into
// "could not read {} before writing it ({})" and the clean-up warnings of a
// failed install: "NotFound", "PermissionDenied", "IsADirectory", ...;
// "Uncategorized" for a system error number without a closer kind, "Other"
// for an error that is not a system error.
std::string_view error_kind_name(std::error_code error);

}  // namespace quarn_store
