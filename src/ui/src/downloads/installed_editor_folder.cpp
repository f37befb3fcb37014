#include "quarn_installs/seam.hpp"
#include "quarn_zeph/ui/downloads.hpp"

namespace quarn_zeph::ui::downloads {

std::optional<std::filesystem::path> installed_editor_folder(std::string_view version,
                                                             std::optional<std::string_view> architecture) {
  return quarn_installs::install_seam::installed_editor_folder_for_version(version, architecture);
}

}  // namespace quarn_zeph::ui::downloads
