#include <algorithm>

#include "quarn_installs/driver_support.hpp"
#include "quarn_installs/install_records.hpp"
#include "quarn_zeph/ui/downloads.hpp"
#include "quarn_zeph/ui/downloads_saved_install.hpp"

namespace quarn_zeph::ui::downloads_saved_install {
namespace {

bool all_archives_verify(const SavedInstallRequest& request) {
  return std::all_of(request.archives.begin(), request.archives.end(), [](const SavedArchive& archive) {
    return quarn_installs::verify_downloaded_file(archive.saved, archive.file);
  });
}

std::set<std::string> present_module_ids(const SavedInstallRequest& request) {
  const std::optional<std::string_view> architecture =
      request.architecture ? std::optional<std::string_view>(*request.architecture) : std::nullopt;
  const auto folder = downloads::installed_editor_folder(request.version, architecture);
  if (!folder) return {};
  return quarn_installs::installed_module_ids(*folder);
}

}  // namespace

SavedInstallCheck check_saved_install(const SavedInstallRequest& request) {
  const bool verified = all_archives_verify(request);
  return {verified, present_module_ids(request)};
}

VerifiedSavedInstall verify_saved_install(const SavedInstallRequest& request) {
  VerifiedSavedInstall result;
  if (all_archives_verify(request)) result.archives = request.archives;
  result.present_module_ids = present_module_ids(request);
  return result;
}

}  // namespace quarn_zeph::ui::downloads_saved_install
