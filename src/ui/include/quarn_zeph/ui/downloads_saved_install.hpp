#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quarn_installs/saved_install.hpp"

// Before the downloads panel offers or runs an install whose archives an
// earlier run downloaded, it checks on a background task that the archives
// are still intact and which modules the installed editor already has.
// Neither check fails: what cannot be confirmed counts as not verified or
// not present.
namespace quarn_zeph::ui::downloads_saved_install {

// One archive kept from an earlier run, with its record.
struct SavedArchive {
  std::filesystem::path file;
  quarn_installs::SavedInstall saved;
  friend bool operator==(const SavedArchive&, const SavedArchive&) = default;
};

// The editor the saved install is for and its archives, in install order.
struct SavedInstallRequest {
  std::string version;
  std::optional<std::string> architecture;
  std::vector<SavedArchive> archives;
};

struct SavedInstallCheck {
  bool all_verified = false;
  std::set<std::string> present_module_ids;
};

struct VerifiedSavedInstall {
  std::vector<SavedArchive> archives;  // all of them, or none
  std::set<std::string> present_module_ids;
};

// Verifies the archives in order, stopping at the first that fails, then
// reads the module ids present in the installed editor of the request.
SavedInstallCheck check_saved_install(const SavedInstallRequest& request);

// The same, keeping every archive when all verify and none otherwise: an
// install never starts from part of its archives.
VerifiedSavedInstall verify_saved_install(const SavedInstallRequest& request);

}  // namespace quarn_zeph::ui::downloads_saved_install
