#include <cstddef>

#include "quarn_zeph/ui/new_project/settings_panel_local_only.hpp"

namespace quarn_zeph::ui::new_project::settings_panel_local_only {
namespace {

// UTF-16 units of UTF-8 text: a lead byte counts one, a four-byte lead two,
// continuation bytes nothing.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

bool acceptable_component(std::string_view component) {
  if (component == "." || component == "..") return true;
  if (component.front() == ' ' || utf16_units(component) > 255) return false;
  return component.find_first_of(std::string_view("\0%:`", 4)) == std::string_view::npos;
}

}  // namespace

bool is_acceptable_location_text(std::string_view text) {
  if (text.empty() || utf16_units(text) > 4096) return false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string_view component = text.substr(start, end - start);
    if (!component.empty() && !acceptable_component(component)) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace quarn_zeph::ui::new_project::settings_panel_local_only
