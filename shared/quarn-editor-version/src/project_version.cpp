#include "quarn_editor_version/project_version.hpp"

#include <vector>

#include "foundation/utf8.hpp"

namespace quarn_editor_version {
namespace {

constexpr std::string_view kVersionKey = "m_EditorVersion:";
constexpr std::string_view kRevisionKey = "m_EditorVersionWithRevision:";

// Length of the whitespace character ending at `end`, or 0.
std::size_t whitespace_before(WhitespaceClass ws, std::string_view s, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    // Invalid bytes decode as U+FFFD, so an overlong form of a space never
    // counts as white space.
    const auto c = foundation::decode_utf8_at(s, end - length);
    if (c.length == length && is_whitespace(ws, c.code_point)) return length;
  }
  return 0;
}

std::string_view skip_leading(WhitespaceClass ws, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = foundation::decode_utf8_at(text, i);
    if (!is_whitespace(ws, c.code_point)) break;
    i += c.length;
  }
  return text.substr(i);
}

std::string_view skip_bom(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return text.substr(3);
  return text;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  lines.push_back(text.substr(start));
  return lines;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_whitespace(WhitespaceClass ws, char32_t c) {
  const bool ascii = (c >= 0x09 && c <= 0x0D) || c == 0x20;
  if (ws == WhitespaceClass::Ascii) return ascii;
  const bool shared = ascii || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
                      c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
  if (ws == WhitespaceClass::Ecmascript) return shared || c == 0xFEFF;
  return shared || c == 0x85;
}

std::string_view trim_whitespace(WhitespaceClass ws, std::string_view text) {
  text = skip_leading(ws, text);
  std::size_t end = text.size();
  while (end > 0) {
    const auto n = whitespace_before(ws, text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(0, end);
}

std::string_view unquote_value(std::string_view text, WhitespaceClass ws) {
  if (text.empty()) return text;
  if (text[0] == '"' || text[0] == '\'') {
    const auto close = text.find(text[0], 1);
    if (close == std::string_view::npos) return text;
    const std::string_view inner = text.substr(1, close - 1);
    const std::string_view after = text.substr(close + 1);
    const std::string_view rest = skip_leading(ws, after);
    if (rest.empty()) return inner;
    if (rest[0] == '#' && rest.size() < after.size()) return inner;
    return text;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '#') continue;
    if (i == 0) return text.substr(0, 0);
    if (whitespace_before(ws, text, i) > 0) return trim_whitespace(ws, text.substr(0, i));
  }
  return text;
}

std::optional<std::string> line_value(std::string_view line, const LineValueOptions& options) {
  std::string_view rest;
  if (options.key_anywhere) {
    const auto at = line.find(kVersionKey);
    if (at == std::string_view::npos) return std::nullopt;
    rest = line.substr(at + kVersionKey.size());
  } else {
    const auto opened = skip_leading(options.whitespace, line);
    if (!opened.starts_with(kVersionKey)) return std::nullopt;
    rest = opened.substr(kVersionKey.size());
  }
  const auto value = trim_whitespace(options.whitespace, rest);
  return std::string(options.unquote ? unquote_value(value, options.whitespace) : value);
}

std::optional<std::string> editor_version_value(std::string_view text, const LineValueOptions& options) {
  for (auto line : split_lines(skip_bom(text))) {
    if (auto value = line_value(line, options)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> non_empty_editor_version_value(std::string_view text, const LineValueOptions& options) {
  for (auto line : split_lines(skip_bom(text))) {
    if (auto value = line_value(line, options); value && !value->empty()) return value;
  }
  return std::nullopt;
}

std::optional<std::string> revision_line_value(std::string_view text) {
  for (auto line : split_lines(skip_bom(text))) {
    const auto rest = skip_leading(WhitespaceClass::Unicode, line);
    if (!rest.starts_with(kRevisionKey)) continue;
    const auto value = trim_whitespace(WhitespaceClass::Unicode, rest.substr(kRevisionKey.size()));
    return std::string(unquote_value(value, WhitespaceClass::Unicode));
  }
  return std::nullopt;
}

std::optional<std::string> extract_revision(std::string_view value) {
  std::string text(value);
  if (const auto close = text.find(')'); close != std::string::npos) text.erase(close, 1);
  const auto open = text.find('(');
  if (open == std::string::npos) return std::nullopt;
  const auto next = text.find('(', open + 1);
  return text.substr(open + 1, next == std::string::npos ? std::string::npos : next - open - 1);
}

ProjectVersionInfo read_project_version(std::string_view text) {
  ProjectVersionInfo info;
  info.editor_version = editor_version_value(text);
  if (auto line = revision_line_value(text)) info.revision = extract_revision(*line);
  return info;
}

std::optional<std::string> find_version_token(std::string_view text, bool validate, WhitespaceClass ws) {
  for (auto at = text.find(kVersionKey); at != std::string_view::npos; at = text.find(kVersionKey, at + 1)) {
    const auto rest = skip_leading(ws, text.substr(at + kVersionKey.size()));
    if (validate) {
      std::size_t i = 0;
      const auto digits = [&] {
        const std::size_t from = i;
        while (i < rest.size() && is_digit(rest[i])) ++i;
        return i > from;
      };
      const bool shaped = digits() && i < rest.size() && rest[i++] == '.' && digits() && i < rest.size() &&
                          rest[i++] == '.' && digits() && i < rest.size() && rest[i] >= 'a' && rest[i] <= 'z' &&
                          (++i, digits());
      if (shaped) return std::string(rest.substr(0, i));
    } else {
      std::size_t end = 0;
      while (end < rest.size()) {
        const auto c = foundation::decode_utf8_at(rest, end);
        if (is_whitespace(ws, c.code_point)) break;
        end += c.length;
      }
      if (end > 0) return std::string(rest.substr(0, end));
    }
  }
  return std::nullopt;
}

}  // namespace quarn_editor_version
