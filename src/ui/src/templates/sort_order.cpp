#include <iterator>

#include "quarn_zeph/ui/templates.hpp"

namespace quarn_zeph::ui::templates {

std::string_view sort_text(std::uint8_t index) {
  return index < std::size(kSortTexts) ? kSortTexts[index] : kSortTexts[0];
}

std::uint8_t sort_index(std::optional<std::string_view> stored) {
  if (!stored) return 0;
  for (std::uint8_t i = 0; i < std::size(kSortTexts); ++i) {
    if (kSortTexts[i] == *stored) return i;
  }
  return 0;
}

}  // namespace quarn_zeph::ui::templates
