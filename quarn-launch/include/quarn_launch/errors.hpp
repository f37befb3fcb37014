#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The failures of the launch component. A failure is a chain of messages:
// optional context layers around either one LaunchError kind or a plain
// message with an optional operating-system cause. Callers test the kind,
// never the words.
namespace quarn_launch {

struct Failure;

struct LaunchError {
  enum class Kind : std::uint8_t {
    ProjectPathMissing,
    ProjectPathProtected,
    ProjectPathInvalid,
    ProjectFolderUnreadable,
    RevealTargetMissing,
    ConnectedEditorRefusedOpen,
    ProjectAlreadyOpen,
    EditorFilesMissing,
    EditorInstallDamaged,
    CreatePathExists,
    CreateLocationNotWritable,
    CreateWithheldByAgentPreview,
    EditorSpawnFailed,
  };

  Kind kind;
  std::string path;             // ProjectPathMissing, ProjectPathInvalid
  std::string exec;             // EditorFilesMissing, EditorSpawnFailed
  std::string version;          // EditorInstallDamaged
  bool located = false;         // EditorInstallDamaged
  std::error_code source;       // EditorSpawnFailed: the OS error of the spawn

  // The message, looked up in the current language each time for the kinds
  // that have a text key.
  std::string message() const;
  // The kind's name, with its fields in braces.
  std::string debug() const;

  // The stable code of the six kinds that have one; none otherwise.
  static std::optional<std::string> code(const Failure& failure);
};

struct Failure {
  std::vector<std::string> context;   // outermost first
  std::optional<LaunchError> error;   // the kind, when the failure holds one
  std::string message;                // a plain failure's message
  std::optional<std::error_code> cause;

  static Failure of(LaunchError error);
  static Failure plain(std::string message, std::optional<std::error_code> cause = std::nullopt);
  Failure&& with_context(std::string text) &&;

  // The outermost message.
  std::string text() const;
  // Every message of the chain joined by ": ".
  std::string alternate() const;
  const LaunchError* launch_error() const { return error ? &*error : nullptr; }
  bool holds(LaunchError::Kind kind) const { return error && error->kind == kind; }
};

// The localized open-failure text of those six kinds; none otherwise.
std::optional<std::string> open_error_text(const Failure& failure);
// "project:ERROR_EDITOR_INSTALL_DAMAGED(_LOCATED)" with the version.
std::string install_damaged_text(std::string_view version, bool located);
// Writes "open_known_project: refused a <kind> launch: <detail>" through the
// log facade: the code, else the redacted chain of messages.
void log_refused_launch(const Failure& failure, std::string_view launch_kind,
                        std::source_location where = std::source_location::current());

// The text of an OS error: its description and " (os error N)".
std::string os_error_text(const std::error_code& error);

}  // namespace quarn_launch
