#include "quarn_installs/install_failure.hpp"

#include <array>
#include <utility>

#include "quarn_i18n/i18n.hpp"

namespace quarn_installs {
namespace {

using Kind = InstallFailure::Kind;

constexpr std::string_view kWithheldText = "davad-ozadova held the install back";

constexpr std::array<std::string_view, 17> kNames = {
    "InstallerMissing",       "UnsupportedInstaller",      "InstallLocationUnavailable",
    "InstallPathTooLong",     "CouldNotExtract",           "NeedsElevation",
    "ElevationCancelled",     "ElevationAliasDisabled",    "LockConflict",
    "ModuleInstallCancelled", "InsufficientPermissions",   "InstallFailed",
    "TimedOut",               "CleanupIncomplete",         "VisualStudioInstallFailed",
    "IntegrityMismatch",      "NoPublishedChecksum",
};

std::string_view visual_studio_key(std::int32_t code) {
  switch (code) {
    case 1001:
    case 1003:
    case 1618:
    case 5002:
    case 8006:
      return "install:STATE_VISUAL_STUDIO_BUSY";
    case 5003:
    case -1073720687:
      return "install:STATE_VISUAL_STUDIO_DOWNLOAD_FAILED";
    case 5007:
    case 8001:
    case 8010:
      return "install:STATE_VISUAL_STUDIO_UNSUPPORTED_SYSTEM";
    default:
      return "install:STATE_VISUAL_STUDIO_FAILED";
  }
}

// The key of a kind with a text of its own; empty for the kinds shown with
// the generic text.
std::string_view own_key(Kind kind) {
  switch (kind) {
    case Kind::InstallerMissing: return "install:STATE_INSTALLER_MISSING";
    case Kind::InstallLocationUnavailable: return "install:STATE_INSTALL_LOCATION_UNAVAILABLE";
    case Kind::InstallPathTooLong: return "install:STATE_INSTALL_PATH_TOO_LONG";
    case Kind::CouldNotExtract: return "install:STATE_COULD_NOT_EXTRACT";
    case Kind::NeedsElevation: return "install:STATE_NEEDS_ELEVATION";
    case Kind::ElevationCancelled: return "install:STATE_ELEVATION_CANCELLED";
    case Kind::ElevationAliasDisabled: return "install:STATE_ELEVATION_ALIAS_DISABLED";
    case Kind::InsufficientPermissions: return "install:STATE_INSUFFICIENT_PERMISSIONS";
    case Kind::TimedOut: return "install:STATE_TIMEOUT";
    case Kind::IntegrityMismatch: return "download:ERROR_CHECKSUM_MISMATCH";
    case Kind::NoPublishedChecksum: return "install:STATE_INSTALLER_NO_CHECKSUM";
    default: return {};
  }
}

}  // namespace

InstallFailure InstallFailure::lock_conflict(std::string version, std::int64_t pid) {
  InstallFailure failure;
  failure.kind = Kind::LockConflict;
  failure.version = std::move(version);
  failure.pid = pid;
  return failure;
}

InstallFailure InstallFailure::visual_studio(std::int32_t code) {
  InstallFailure failure;
  failure.kind = Kind::VisualStudioInstallFailed;
  failure.code = code;
  return failure;
}

InstallError::InstallError(InstallFailure::Kind kind, std::string detail_text)
    : failure(InstallFailure{.kind = kind}), detail(std::move(detail_text)) {}

InstallError::InstallError(InstallFailure failure_value, std::string detail_text)
    : failure(std::move(failure_value)), detail(std::move(detail_text)) {}

InstallError::InstallError(std::string detail_text) : detail(std::move(detail_text)) {}

InstallError::InstallError(WithheldByAgentPreview) : withheld_by_agent_preview(true) {}

std::string InstallError::describe() const {
  if (withheld_by_agent_preview) return "WithheldByAgentPreview";
  if (!failure) return detail;
  std::string text = diagnostic_form(*failure);
  if (!detail.empty()) text += ": " + detail;
  return text;
}

std::string diagnostic_form(const InstallFailure& failure) {
  const std::string name(kNames[static_cast<std::size_t>(failure.kind)]);
  if (failure.kind == Kind::LockConflict) {
    return name + " { version: \"" + failure.version + "\", pid: " + std::to_string(failure.pid) + " }";
  }
  if (failure.kind == Kind::VisualStudioInstallFailed) {
    return name + " { code: " + std::to_string(failure.code) + " }";
  }
  return name;
}

std::string generic_failure_text() {
  return quarn_i18n::translate("install:STATE_FAILED") + ": " + quarn_i18n::translate("common:SOMETHING_WENT_WRONG");
}

std::string generic_download_failure_text() {
  return quarn_i18n::translate("download:STATE_FAILED") + ": " + quarn_i18n::translate("common:SOMETHING_WENT_WRONG");
}

std::string install_failure_text(const InstallFailure& failure) {
  if (failure.kind == Kind::LockConflict) {
    return quarn_i18n::translate_with_args("install:ERROR_EDITOR_ALREADY_IN_PROGRESS_BODY",
                                           {{"version", failure.version}});
  }
  if (failure.kind == Kind::VisualStudioInstallFailed) {
    const std::string code = std::to_string(failure.code);
    return quarn_i18n::translate_with_args(visual_studio_key(failure.code), {{"code", code}});
  }
  const std::string_view key = own_key(failure.kind);
  return key.empty() ? generic_failure_text() : quarn_i18n::translate(key);
}

std::string error_text(const InstallError& error) {
  if (error.withheld_by_agent_preview) return std::string(kWithheldText);
  return error.failure ? install_failure_text(*error.failure) : generic_failure_text();
}

std::string specific_failure_text(const InstallError& error) {
  if (error.withheld_by_agent_preview) return std::string(kWithheldText);
  if (!error.failure) return {};
  std::string text = install_failure_text(*error.failure);
  return text == generic_failure_text() ? std::string() : text;
}

}  // namespace quarn_installs
