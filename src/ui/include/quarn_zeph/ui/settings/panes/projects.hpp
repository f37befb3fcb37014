#pragma once

#include <string>
#include <string_view>

namespace quarn_zeph::ui::settings::panes::projects {

// The label of a chosen tag's remove control: "Remove <tag>".
[[nodiscard]] std::string remove_tag_label(std::string_view tag);

}  // namespace quarn_zeph::ui::settings::panes::projects
