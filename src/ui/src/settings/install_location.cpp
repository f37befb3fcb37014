#include "foundation/utf8.hpp"
#include "quarn_editors/editor_list.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_zeph/ui/settings.hpp"

namespace quarn_zeph::ui::settings {

std::string install_location() {
  if (const auto directory = quarn_store::app_config_dir()) {
    const auto stored = quarn_store::read_document_value(*directory, "secondaryInstallPath");
    if (stored && stored->is_string() && !stored->get_ref<const std::string&>().empty()) {
      return stored->get<std::string>();
    }
  }
  return foundation::lossy_utf8_per_subpart(quarn_editors::default_install_root().native());
}

}  // namespace quarn_zeph::ui::settings
