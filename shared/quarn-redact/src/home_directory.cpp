#include "quarn_redact/pii.hpp"

#include "name_chars.hpp"
#include "foundation/utf8.hpp"

namespace quarn_redact::pii {

using detail::is_name_like;

namespace {

bool is_separator(char32_t c) { return c == '/' || c == '\\'; }

// After a space that follows the home path in a Windows-style home: a run of
// spaces and name-like characters that reaches a separator is a longer
// folder name ("C:\Users\Ann Lee\" beside "C:\Users\Ann").
bool continues_as_longer_folder(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const auto [c, length] = foundation::decode_utf8_at(text, pos);
    if (is_separator(c)) return true;
    if (c != ' ' && !is_name_like(c)) return false;
    pos += length;
  }
  return false;
}

}  // namespace

std::string replace_path_occurrences(std::string_view text, std::string_view path, bool windows_style) {
  if (path.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t search = 0;
  while (search <= text.size()) {
    const std::size_t found = text.find(path, search);
    if (found == std::string_view::npos) break;
    const std::size_t after = found + path.size();
    bool replace = true;
    if (after < text.size()) {
      const char32_t c = foundation::decode_utf8_at(text, after).code_point;
      if (is_name_like(c)) {
        replace = false;
      } else if (c == ' ' && windows_style) {
        replace = !continues_as_longer_folder(text, after);
      }
    }
    if (!replace) {
      search = found + foundation::decode_utf8_at(text, found).length;
      continue;
    }
    out.append(text.substr(copied, found - copied));
    out.push_back('~');
    copied = after;
    search = after;
  }
  out.append(text.substr(copied));
  return out;
}

std::string redact_home_directory(std::string_view text, std::optional<std::string_view> home) {
  if (!home || foundation::code_points_per_byte(*home).size() < 2) return std::string(text);
  std::string_view trimmed = *home;
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.remove_suffix(1);
  const std::size_t characters = foundation::code_points_per_byte(trimmed).size();
  if (characters == 0) return std::string(text);
  if (characters == 2 && trimmed.size() >= 2 && trimmed.back() == ':') return std::string(text);

  const bool has_backslash = trimmed.find('\\') != std::string_view::npos;
  bool windows_style = has_backslash;
  if (characters > 1) {
    const std::size_t second = foundation::decode_utf8_at(trimmed, 0).length;
    if (second < trimmed.size() && trimmed[second] == ':') windows_style = true;
  }
  std::string result = replace_path_occurrences(text, trimmed, windows_style);
  if (has_backslash) {
    std::string doubled;
    for (const char c : trimmed) {
      doubled.push_back(c);
      if (c == '\\') doubled.push_back('\\');
    }
    result = replace_path_occurrences(result, doubled, windows_style);
  }
  return result;
}

}  // namespace quarn_redact::pii
