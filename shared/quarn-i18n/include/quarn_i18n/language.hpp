#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_store/json.hpp"

// Which of the ten locales the program speaks: a launch argument, the saved
// choice or the desktop's locale.
namespace quarn_i18n {

[[nodiscard]] bool set_locale_by_code(std::string_view code);
[[nodiscard]] std::optional<std::size_t> locale_index_for_code(std::string_view code);

[[nodiscard]] std::optional<std::string> system_locale_tag();
[[nodiscard]] std::optional<std::string> normalize_locale_value(std::string_view value);
[[nodiscard]] std::size_t locale_index_for_tag(const std::optional<std::string>& tag);

// The saved choice when the languageConfig document names one of the ten
// codes, else the system locale.
[[nodiscard]] std::size_t initial_locale_index(const std::filesystem::path& config_dir);
// The index named by the document's "language" member, if any.
[[nodiscard]] std::optional<std::size_t> language_from_config(const std::optional<quarn_store::Json>& document);
// Remembers the choice in languageConfig; failures are dropped.
void save_language_choice(std::size_t index);
// Sets `language` in languageConfig, keeping the document's other members
// (a document that is not an object starts over).
[[nodiscard]] std::expected<void, std::string> write_language_config(const std::filesystem::path& config_dir,
                                                                     std::string_view code);

}  // namespace quarn_i18n
