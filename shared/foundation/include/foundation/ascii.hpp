#pragma once

#include <string>
#include <string_view>

// ASCII case folding for protocol and file-format text (header names,
// schemes, host names, file endings, flags): only A to Z and a to z change,
// whatever the process locale, so bytes of UTF-8 sequences pass through
// untouched. Full Unicode case mapping is quarn_store's (quarn_store/case.hpp).
namespace foundation {

[[nodiscard]] constexpr char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] constexpr char ascii_upper(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

[[nodiscard]] std::string ascii_lowercase(std::string_view text);
[[nodiscard]] std::string ascii_uppercase(std::string_view text);

// Equal once both sides are folded to ASCII lower case.
[[nodiscard]] bool ascii_iequals(std::string_view a, std::string_view b) noexcept;
[[nodiscard]] bool ascii_istarts_with(std::string_view text, std::string_view prefix) noexcept;
[[nodiscard]] bool ascii_iends_with(std::string_view text, std::string_view suffix) noexcept;

[[nodiscard]] constexpr bool is_ascii_alpha(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
[[nodiscard]] constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr bool is_ascii_alnum(char c) noexcept { return is_ascii_alpha(c) || is_ascii_digit(c); }

// Space, tab, line feed, vertical tab, form feed and carriage return.
[[nodiscard]] constexpr bool is_ascii_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
// The text without ASCII white space at either end.
[[nodiscard]] std::string_view trim_ascii_space(std::string_view text) noexcept;

}  // namespace foundation
