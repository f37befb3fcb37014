#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

namespace quarn_zeph::ui::templates::download {

// "6.0" for 6000.0.23f1, "2022.3" for 2022.3.5f1: major and minor, a major
// that is a whole number of thousands written as that number.
[[nodiscard]] std::string format_editor_version_short(std::string_view version);

}  // namespace quarn_zeph::ui::templates::download

namespace quarn_zeph::ui::templates::grid {

// Keeps, in order, the versions whose option label ("Vorna 6.0 (6000.0.23f1)")
// holds the query in any case; an empty query keeps them all.
void filter_editor_version_options(std::vector<std::string>& versions, std::string_view query);

}  // namespace quarn_zeph::ui::templates::grid
