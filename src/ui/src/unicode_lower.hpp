#pragma once

#include <string>
#include <string_view>

namespace quarn_zeph::ui {

// Full Unicode lower-casing (language-neutral) of UTF-8 text, for matching
// a typed query or a service message regardless of case.
std::string unicode_lower(std::string_view text);

}  // namespace quarn_zeph::ui
