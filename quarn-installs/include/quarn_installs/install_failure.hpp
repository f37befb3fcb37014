#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The failures of an install that a user can act on, in a fixed order: the
// downloads driver treats the kinds from IntegrityMismatch on apart from the
// others by their position.
namespace quarn_installs {

struct InstallFailure {
  enum class Kind : std::uint8_t {
    InstallerMissing,
    UnsupportedInstaller,
    InstallLocationUnavailable,
    InstallPathTooLong,
    CouldNotExtract,
    NeedsElevation,
    ElevationCancelled,
    ElevationAliasDisabled,
    LockConflict,
    ModuleInstallCancelled,
    InsufficientPermissions,
    InstallFailed,
    TimedOut,
    CleanupIncomplete,
    VisualStudioInstallFailed,
    IntegrityMismatch,
    NoPublishedChecksum,
  };

  Kind kind = Kind::InstallFailed;
  // LockConflict: the holder's editor version and process id.
  std::string version;
  std::int64_t pid = 0;
  // VisualStudioInstallFailed: the installer's exit code.
  std::int32_t code = 0;

  static InstallFailure lock_conflict(std::string version, std::int64_t pid);
  static InstallFailure visual_studio(std::int32_t code);

  bool operator==(const InstallFailure&) const = default;
};

// The install was not started because the davad-ozadova hold hook kept it
// back. Shown as "davad-ozadova held the install back"; logged by its name.
struct WithheldByAgentPreview {
  friend bool operator==(WithheldByAgentPreview, WithheldByAgentPreview) = default;
};

// An error of the install code: either a failure kind (with the detail that
// goes to the log), an install held back, or some other error with only its
// text.
struct InstallError {
  std::optional<InstallFailure> failure;
  std::string detail;
  bool withheld_by_agent_preview = false;

  InstallError(InstallFailure::Kind kind, std::string detail = {});
  InstallError(InstallFailure failure, std::string detail = {});
  explicit InstallError(std::string detail);
  explicit InstallError(WithheldByAgentPreview);

  // The log form: the diagnostic form of the kind, then the detail.
  std::string describe() const;
};

// The diagnostic (log) form: the kind's name; LockConflict and
// VisualStudioInstallFailed as records with their fields.
std::string diagnostic_form(const InstallFailure& failure);

std::string install_failure_text(const InstallFailure& failure);
std::string generic_failure_text();
// The text of a failed download that has no more specific text.
std::string generic_download_failure_text();
std::string error_text(const InstallError& error);
std::string specific_failure_text(const InstallError& error);

}  // namespace quarn_installs
