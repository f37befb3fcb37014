#pragma once

#include <optional>
#include <string>
#include <variant>

// Failures of the registry database and of the file system, carried as
// values. Their texts are what the log and an unrecognised-error display
// show, so they follow one fixed shape.
namespace quarn_project_registry {

// A failure reported by SQLite (or by our access layer around it).
struct SqliteFailure {
  int primary_code = 0;
  int extended_code = 0;                 // as SQLite's extended error code reports it
  std::optional<std::string> message;    // SQLite's English message at the moment of the failure

  // The message when there is one, else the code record's text.
  std::string text() const;
  // "Error code <extended>: <SQLite's description of that code>".
  std::string code_text() const;
};

// What sort of I/O failure an IoFailure is when it has no system error number.
enum class IoKind : unsigned char { Os, NotFound, InvalidInput, InvalidData, FileTooLarge, Other };

// A file-system failure: an operating-system error number, or a kind with
// a fixed message (for example "not a regular file").
struct IoFailure {
  int os_error = 0;         // errno; 0 when the failure carries none
  IoKind kind = IoKind::Os;
  std::string message;      // the text of a failure without an errno

  static IoFailure from_errno(int error);
  static IoFailure with_kind(IoKind kind, std::string message);

  bool is_not_found() const;
  // The system's description followed by " (os error N)", or the message.
  std::string text() const;
};

enum class RegistryErrorKind : unsigned char { Io, Sqlite };

// The error of every database operation of the registry. Its text is the
// carried failure's text and its cause is that same failure, so the full
// text names the failure twice.
struct RegistryError {
  RegistryErrorKind kind;
  std::variant<IoFailure, SqliteFailure> failure;

  static RegistryError io(IoFailure failure);
  static RegistryError sqlite(SqliteFailure failure);

  const SqliteFailure* sqlite_failure() const { return std::get_if<SqliteFailure>(&failure); }
  const IoFailure* io_failure() const { return std::get_if<IoFailure>(&failure); }

  std::string text() const;
  std::string full_text() const;
};

}  // namespace quarn_project_registry
