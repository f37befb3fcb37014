#include "quarn_editor_discovery/discovery.hpp"

#include <array>
#include <cstddef>
#include <optional>

#include "foundation/utf8.hpp"

namespace quarn_editor_discovery {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Moves past a run of ASCII digits; false when there is none.
bool take_digits(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  while (at < text.size() && is_digit(text[at])) ++at;
  return at > start;
}

// One UTF-8 encoded character at `at`; none for an invalid sequence.
std::optional<char32_t> take_character(std::string_view text, std::size_t& at) {
  if (at >= text.size()) return std::nullopt;
  // An overlong form (C1 A6 for "f"), a surrogate or a value past U+10FFFF
  // is not UTF-8, so it is no character of any letter set.
  std::size_t invalid = 0;
  if (foundation::valid_utf8_sequence(text.substr(at), &invalid) == 0) return std::nullopt;
  const foundation::Utf8Char character = foundation::decode_utf8_at(text, at);
  at += character.length;
  return character.code_point;
}

bool is_separator(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

bool is_absolute(std::string_view path, bool windows) {
  if (path.empty()) return false;
  if (path.front() == '/') return true;
  if (!windows) return false;
  if (path.front() == '\\') return true;
  const char first = path.front();
  const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  return letter && path.size() >= 2 && path[1] == ':';
}

}  // namespace

bool is_version_named(std::string_view name, std::u32string_view letters) {
  std::size_t at = 0;
  for (int part = 0; part < 2; ++part) {
    if (!take_digits(name, at) || at >= name.size() || name[at] != '.') return false;
    ++at;
  }
  if (!take_digits(name, at)) return false;
  const auto letter = take_character(name, at);
  if (!letter || letters.find(*letter) == std::u32string_view::npos) return false;
  return take_digits(name, at);
}

std::string join_platform_path(std::string_view base, std::string_view relative, bool windows) {
  if (relative.empty()) return std::string(base);
  if (base.empty()) return std::string(relative);
  if (is_absolute(relative, windows)) return std::string(relative);
  std::string joined(base);
  if (!is_separator(base.back(), windows)) joined += windows ? '\\' : '/';
  joined += relative;
  return joined;
}

std::string editor_executable_path(Platform platform, std::string_view folder) {
  switch (platform) {
    case Platform::MacOs: return join_platform_path(folder, "Vorna.app", false);
    case Platform::Windows: return join_platform_path(join_platform_path(folder, "Editor", true), "Vorna.exe", true);
    case Platform::Linux: break;
  }
  return join_platform_path(join_platform_path(folder, "Editor", false), "Vorna", false);
}

}  // namespace quarn_editor_discovery
