#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarn_zeph::ui::templates {

// The templates grid's sort orders: the window's index and the text that
// `user-settings` `templates`.`sortBy` holds.
inline constexpr std::string_view kSortTexts[] = {"alphabeticalAsc",  "alphabeticalDesc", "createdDateAsc",
                                                  "createdDateDesc", "editorVersionAsc", "editorVersionDesc"};
// The stored text of an index (0 to 5; a larger one counts as 0).
std::string_view sort_text(std::uint8_t index);
// The index of a stored text; an absent field or any other text gives 0.
std::uint8_t sort_index(std::optional<std::string_view> stored);

}  // namespace quarn_zeph::ui::templates
