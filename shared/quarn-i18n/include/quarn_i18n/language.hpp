#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Which of the ten locales the program speaks: a launch argument, the saved
// choice or the desktop's locale.
namespace quarn_i18n {

bool set_locale_by_code(std::string_view code);
std::optional<std::size_t> locale_index_for_code(std::string_view code);

std::optional<std::string> system_locale_tag();
std::optional<std::string> normalize_locale_value(std::string_view value);
std::size_t locale_index_for_tag(const std::optional<std::string>& tag);

}  // namespace quarn_i18n
