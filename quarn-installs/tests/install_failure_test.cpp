#include "quarn_installs/install_failure.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quarn_i18n/i18n.hpp"

namespace quarn_installs {
namespace {

using Kind = InstallFailure::Kind;

TEST(InstallFailure, TheOrderOfTheKindsIsFixed) {
  EXPECT_EQ(static_cast<int>(Kind::InstallerMissing), 0);
  EXPECT_EQ(static_cast<int>(Kind::LockConflict), 8);
  EXPECT_EQ(static_cast<int>(Kind::VisualStudioInstallFailed), 14);
  EXPECT_EQ(static_cast<int>(Kind::IntegrityMismatch), 15);
  EXPECT_EQ(static_cast<int>(Kind::NoPublishedChecksum), 16);
}

TEST(InstallFailure, EachKindShowsItsOwnTextOrTheGenericOne) {
  const std::string generic = generic_failure_text();
  EXPECT_EQ(generic, "Install failed: Something went wrong. Please try again.");
  const std::pair<Kind, std::string> own[] = {
      {Kind::InstallerMissing, "install:STATE_INSTALLER_MISSING"},
      {Kind::InstallLocationUnavailable, "install:STATE_INSTALL_LOCATION_UNAVAILABLE"},
      {Kind::InstallPathTooLong, "install:STATE_INSTALL_PATH_TOO_LONG"},
      {Kind::CouldNotExtract, "install:STATE_COULD_NOT_EXTRACT"},
      {Kind::NeedsElevation, "install:STATE_NEEDS_ELEVATION"},
      {Kind::ElevationCancelled, "install:STATE_ELEVATION_CANCELLED"},
      {Kind::ElevationAliasDisabled, "install:STATE_ELEVATION_ALIAS_DISABLED"},
      {Kind::InsufficientPermissions, "install:STATE_INSUFFICIENT_PERMISSIONS"},
      {Kind::TimedOut, "install:STATE_TIMEOUT"},
      {Kind::IntegrityMismatch, "download:ERROR_CHECKSUM_MISMATCH"},
      {Kind::NoPublishedChecksum, "install:STATE_INSTALLER_NO_CHECKSUM"},
  };
  for (const auto& [kind, key] : own) {
    const std::string text = install_failure_text(InstallFailure{.kind = kind});
    EXPECT_EQ(text, quarn_i18n::translate(key)) << key;
    EXPECT_NE(text, key) << "no English text for " << key;
    EXPECT_EQ(specific_failure_text(InstallError(kind)), text) << key;
  }
  for (Kind kind : {Kind::UnsupportedInstaller, Kind::ModuleInstallCancelled, Kind::InstallFailed,
                    Kind::CleanupIncomplete}) {
    EXPECT_EQ(install_failure_text(InstallFailure{.kind = kind}), generic);
    EXPECT_EQ(error_text(InstallError(kind)), generic);
    EXPECT_EQ(specific_failure_text(InstallError(kind)), "");
  }
}

TEST(InstallFailure, AFailedDownloadHasItsOwnGenericText) {
  EXPECT_EQ(generic_download_failure_text(), "Download failed: Something went wrong. Please try again.");
}

TEST(InstallFailure, LockConflictNamesTheHoldersVersionButNotItsPid) {
  const std::string text = install_failure_text(InstallFailure::lock_conflict("6000.0.1f1", 4242));
  EXPECT_NE(text.find("6000.0.1f1"), std::string::npos) << text;
  EXPECT_EQ(text.find("4242"), std::string::npos) << text;
  EXPECT_EQ(diagnostic_form(InstallFailure::lock_conflict("6000.0.1f1", 4242)),
            "LockConflict { version: \"6000.0.1f1\", pid: 4242 }");
}

TEST(InstallFailure, VisualStudioCodesPickTheirKeyAndAlwaysCarryTheCode) {
  const std::pair<std::int32_t, std::string> cases[] = {
      {1618, "install:STATE_VISUAL_STUDIO_BUSY"},
      {8006, "install:STATE_VISUAL_STUDIO_BUSY"},
      {-1073720687, "install:STATE_VISUAL_STUDIO_DOWNLOAD_FAILED"},
      {5003, "install:STATE_VISUAL_STUDIO_DOWNLOAD_FAILED"},
      {8010, "install:STATE_VISUAL_STUDIO_UNSUPPORTED_SYSTEM"},
      {0, "install:STATE_VISUAL_STUDIO_FAILED"},
      {42, "install:STATE_VISUAL_STUDIO_FAILED"},
  };
  for (const auto& [code, key] : cases) {
    const std::string value = std::to_string(code);
    EXPECT_EQ(install_failure_text(InstallFailure::visual_studio(code)),
              quarn_i18n::translate_with_args(key, {{"code", value}}))
        << code;
    EXPECT_NE(install_failure_text(InstallFailure::visual_studio(code)).find(value), std::string::npos) << code;
  }
  EXPECT_EQ(diagnostic_form(InstallFailure::visual_studio(-5)), "VisualStudioInstallFailed { code: -5 }");
}

TEST(InstallFailure, AnErrorWithoutAKindGivesTheGenericTextAndNoDetail) {
  const InstallError plain(std::string("No such file or directory"));
  EXPECT_EQ(error_text(plain), generic_failure_text());
  EXPECT_EQ(specific_failure_text(plain), "");
  EXPECT_EQ(plain.describe(), "No such file or directory");
  EXPECT_EQ(InstallError(Kind::TimedOut, "tar ran out of time").describe(), "TimedOut: tar ran out of time");
}

}  // namespace
}  // namespace quarn_installs
