#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_zeph/ui/settings/panes/appearance.hpp"

namespace quarn_zeph::ui::settings::panes::appearance {

std::expected<void, quarn_store::StoreError> write_hide_get_set_up(const std::filesystem::path& directory,
                                                                  bool hide) {
  return quarn_store::write_document(directory, "hideGetSetUp", quarn_store::Json(hide));
}

}  // namespace quarn_zeph::ui::settings::panes::appearance
