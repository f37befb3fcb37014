#include "foundation/ascii.hpp"
#include "quarn_zeph/ui/settings.hpp"

namespace quarn_zeph::ui::settings {

std::string settings_tab_id(std::string_view label) {
  std::string id = "settings-tab-";
  bool in_piece = false;
  bool first = true;
  for (const char c : label) {
    // Every other byte separates, the bytes of a non-ASCII letter included.
    if (!foundation::is_ascii_alnum(c)) {
      in_piece = false;
      continue;
    }
    if (!in_piece && !first) id += '-';
    in_piece = true;
    first = false;
    id += foundation::ascii_lower(c);
  }
  return id;
}

}  // namespace quarn_zeph::ui::settings
