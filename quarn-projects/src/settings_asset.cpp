#include "quarn_projects/settings_asset.hpp"

#include <array>
#include <filesystem>

#include "conversions.hpp"
#include "foundation/hex.hpp"
#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"
#include "quarn_editor_version/project_version.hpp"
#include "quarn_proc/files.hpp"
#include "quarn_store/small_file.hpp"
#include "text.hpp"

namespace quarn_projects {

namespace ev = quarn_editor_version;

namespace {

constexpr auto kValueSpace = ev::WhitespaceClass::Ecmascript;

std::string_view skip_value_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Invalid bytes decode as U+FFFD: an overlong or cut-short form of a
    // space is text, not white space.
    const auto d = foundation::decode_utf8_at(s, i);
    if (!ev::is_whitespace(kValueSpace, d.code_point)) break;
    i += d.length;
  }
  return s.substr(i);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// What may follow a closing quote: value white space only, or (possibly
// none) white space and then a comment.
bool acceptable_after_quote(std::string_view after) {
  const auto rest = skip_value_space(after);
  return rest.empty() || rest[0] == '#';
}

std::optional<char32_t> hex_digits(std::string_view s, std::size_t& i, std::size_t count) {
  if (i + count > s.size()) return std::nullopt;
  char32_t value = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const char c = s[i + k];
    const int digit = foundation::hex_digit_value(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<char32_t>(digit);
  }
  i += count;
  return value;
}

bool is_scalar_value(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

std::optional<std::string> double_quoted(std::string_view t) {
  std::string out;
  std::size_t i = 1;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '"') return acceptable_after_quote(t.substr(i + 1)) ? std::optional(out) : std::nullopt;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= t.size()) return std::nullopt;
    const char e = t[i + 1];
    i += 2;
    switch (e) {
      case '0': out += '\0'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 't': case '\t': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'v': out += '\v'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case 'e': out += '\x1b'; break;
      case ' ': case '"': case '/': case '\\': out += e; break;
      case 'N': foundation::append_utf8(out, 0x85); break;
      case '_': foundation::append_utf8(out, 0xA0); break;
      case 'L': foundation::append_utf8(out, 0x2028); break;
      case 'P': foundation::append_utf8(out, 0x2029); break;
      case 'x': case 'u': case 'U': {
        auto code = hex_digits(t, i, e == 'x' ? 2 : e == 'u' ? 4 : 8);
        if (!code) return std::nullopt;
        if (e == 'u' && *code >= 0xD800 && *code <= 0xDBFF) {
          if (i + 1 >= t.size() || t[i] != '\\' || t[i + 1] != 'u') return std::nullopt;
          i += 2;
          auto low = hex_digits(t, i, 4);
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
          code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
        }
        if (!is_scalar_value(*code)) return std::nullopt;
        foundation::append_utf8(out, *code);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;  // no closing quote
}

std::optional<std::string> single_quoted(std::string_view t) {
  std::string out;
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (t[i] != '\'') {
      out += t[i];
      continue;
    }
    if (i + 1 < t.size() && t[i + 1] == '\'') {
      out += '\'';
      ++i;
      continue;
    }
    return acceptable_after_quote(t.substr(i + 1)) ? std::optional(out) : std::nullopt;
  }
  return std::nullopt;
}

struct FoundKey {
  std::string raw;
  std::size_t line = 0;
};

std::optional<FoundKey> find_key(const std::vector<std::string_view>& lines, std::string_view key) {
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string_view rest = lines[n];
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    if (!rest.starts_with(key) || rest.size() == key.size()) continue;
    rest.remove_prefix(key.size());
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    if (rest.empty() || rest.front() != ':') continue;
    rest.remove_prefix(1);
    if (rest.empty() || !is_blank(rest.front())) continue;
    rest.remove_prefix(1);
    if (rest.empty()) continue;
    return FoundKey{std::string(rest), n};
  }
  return std::nullopt;
}

std::size_t leading_spaces(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

bool blank_line(std::string_view line) { return ev::trim_whitespace(ev::WhitespaceClass::Unicode, line).empty(); }

}  // namespace

std::optional<std::string> find_asset_value(std::string_view text, std::string_view key) {
  auto found = find_key(detail::split_lines(text, false), key);
  if (!found) return std::nullopt;
  return std::move(found->raw);
}

AssetScalar parse_asset_scalar(std::string_view raw) {
  const std::string_view t = ev::trim_whitespace(kValueSpace, raw);
  if (t.empty()) return {};
  if (t[0] == '"') {
    if (auto text = double_quoted(t)) return AssetScalar{std::move(*text), false, false};
  } else if (t[0] == '\'') {
    if (auto text = single_quoted(t)) return AssetScalar{std::move(*text), false, false};
  }
  return AssetScalar{std::string(ev::unquote_value(t, kValueSpace)), true, t[0] == '"' || t[0] == '\''};
}

std::optional<AssetScalar> read_asset_value(std::string_view text, std::string_view key) {
  const auto lines = detail::split_lines(text, false);
  auto found = find_key(lines, key);
  if (!found) return std::nullopt;
  std::string_view header = found->raw;
  if (const auto comment = header.find(" #"); comment != std::string_view::npos) header = header.substr(0, comment);
  while (!header.empty() && (is_blank(header.back()) || header.back() == '\r')) header.remove_suffix(1);
  if (header.empty() || (header[0] != '|' && header[0] != '>')) return parse_asset_scalar(found->raw);
  const bool folded = header[0] == '>';
  char chomping = 0;
  int digit = 0;
  for (char c : header.substr(1)) {
    if ((c == '+' || c == '-') && chomping == 0) {
      chomping = c;
    } else if (c >= '1' && c <= '9' && digit == 0) {
      digit = c - '0';
    } else {
      return parse_asset_scalar(found->raw);
    }
  }

  const std::size_t k = leading_spaces(lines[found->line]);
  std::size_t n = k + 1;
  if (digit != 0) {
    n = k + static_cast<std::size_t>(digit);
  } else {
    for (std::size_t i = found->line + 1; i < lines.size(); ++i) {
      if (!blank_line(lines[i])) {
        n = leading_spaces(lines[i]);
        break;
      }
    }
  }
  if (n <= k) return AssetScalar{"", false, false};

  // The line feed that ends the text ends its last line; it does not open
  // one more empty line of the block.
  std::size_t end = lines.size();
  if (end > found->line + 1 && lines.back().empty()) --end;
  std::vector<std::string_view> block;
  for (std::size_t i = found->line + 1; i < end; ++i) {
    const auto line = lines[i];
    if (!blank_line(line) && leading_spaces(line) < n) break;
    block.push_back(line.size() <= n ? std::string_view() : line.substr(n));
  }
  std::size_t trailing_empty = 0;
  while (!block.empty() && block.back().empty()) {
    block.pop_back();
    ++trailing_empty;
  }
  if (block.empty()) return AssetScalar{"", false, false};

  std::string out;
  std::size_t empties = 0;
  bool previous_more_indented = false;
  for (std::size_t i = 0; i < block.size(); ++i) {
    const auto line = block[i];
    if (line.empty()) {
      ++empties;
      continue;
    }
    const bool more_indented = is_blank(line[0]);
    if (i != 0) {
      if (!folded) {
        out.append(empties + 1, '\n');
      } else if (empties > 0) {
        out.append(empties + ((more_indented || previous_more_indented) ? 1 : 0), '\n');
      } else {
        out += (more_indented || previous_more_indented) ? '\n' : ' ';
      }
    }
    out += line;
    empties = 0;
    previous_more_indented = more_indented;
  }
  if (chomping == '+') out.append(trailing_empty + 1, '\n');
  else if (chomping == 0) out += '\n';
  return AssetScalar{std::move(out), false, false};
}

std::optional<std::string> read_asset_text(std::string_view text, std::string_view key) {
  auto value = read_asset_value(text, key);
  if (!value || value->text.empty()) return std::nullopt;
  if (value->plain) {
    static constexpr std::array<std::string_view, 7> kNullish = {"false", "False", "FALSE", "null", "Null", "NULL", "~"};
    for (auto word : kNullish) {
      if (value->text == word) return std::nullopt;
    }
    if (is_zero_scalar(value->text)) return std::nullopt;
  }
  return std::move(value->text);
}

namespace {

bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) {
  return c >= '0' && c <= '7';
}

bool is_decimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t int_start = i;
  while (i < s.size() && is_dec(s[i])) ++i;
  const std::size_t int_digits = i - int_start;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t frac_start = i;
    while (i < s.size() && is_dec(s[i])) ++i;
    frac_digits = i - frac_start;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t exp_start = i;
    while (i < s.size() && is_dec(s[i])) ++i;
    if (i == exp_start) return false;
  }
  return i == s.size();
}

}  // namespace

bool is_non_string_scalar(std::string_view t) {
  if (t.empty()) return false;
  if (t[0] == '{' || t[0] == '[') return true;
  static constexpr std::array<std::string_view, 10> kWords = {"~",    "null", "Null",  "NULL",  "true",
                                                              "True", "TRUE", "false", "False", "FALSE"};
  for (auto word : kWords) {
    if (t == word) return true;
  }
  std::string_view unsigned_part = t;
  if (unsigned_part[0] == '+' || unsigned_part[0] == '-') unsigned_part.remove_prefix(1);
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") return true;
  if (t == ".nan" || t == ".NaN" || t == ".NAN") return true;
  if (t.starts_with("0o") && all_of(t.substr(2), is_oct)) return true;
  if (t.starts_with("0x") && all_of(t.substr(2), foundation::is_hex_digit)) return true;
  return is_decimal(t);
}

bool is_zero_scalar(std::string_view t) {
  if (!is_non_string_scalar(t)) return false;
  if (t.size() >= 2 && (t.starts_with("0o") || t.starts_with("0x"))) {
    return t.substr(2).find_first_not_of('0') == std::string_view::npos;
  }
  std::string_view s = t;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  s = s.substr(0, s.find_first_of("eE"));
  return s.find_first_not_of("0.") == std::string_view::npos && s.find('0') != std::string_view::npos;
}

SettingsAssetFields read_settings_asset_fields(std::string_view text) {
  SettingsAssetFields fields;
  fields.cloud_project_id = read_asset_text(text, "cloudProjectId");
  fields.organization_id = read_asset_text(text, "organizationId");
  fields.product_guid = read_asset_text(text, "productGUID");
  fields.project_name = read_asset_text(text, "projectName");
  if (auto name = read_asset_value(text, "productName");
      name && !name->text.empty() && !(name->plain && is_non_string_scalar(name->text))) {
    fields.product_name = std::move(name->text);
  }
  if (auto raw = find_asset_value(text, "cloudEnabled")) {
    const auto scalar = parse_asset_scalar(*raw);
    fields.cloud_enabled_is_zero = scalar.plain && is_zero_scalar(scalar.text);
  }
  return fields;
}

bool settings_asset_is_irregular(std::string_view text) {
  bool has_root = false;
  for (auto line : detail::split_lines(text, false)) {
    // Unicode white space from the end only.
    std::string_view trimmed = line;
    while (const std::size_t space = foundation::trailing_unicode_space(trimmed)) trimmed.remove_suffix(space);
    if (trimmed == "PlayerSettings:") has_root = true;
  }
  if (!has_root || text.empty() || text.back() != '\n') return true;
  for (const char* key : {"cloudProjectId", "organizationId", "productGUID", "projectName", "productName", "cloudEnabled"}) {
    if (auto raw = find_asset_value(text, key); raw && parse_asset_scalar(*raw).broken_quote) return true;
  }
  return false;
}

namespace {

std::filesystem::path asset_path(std::string_view project_path) {
  return std::filesystem::path(std::string(project_path)) / "ProjectSettings" / "ProjectSettings.asset";
}

}  // namespace

std::optional<std::string> read_settings_asset(std::string_view project_path) {
  auto text = quarn_store::read_small_text_file(asset_path(project_path));
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> read_product_guid(std::string_view project_path) {
  auto text = read_settings_asset(project_path);
  if (!text) return std::nullopt;
  for (auto line : detail::split_lines(*text, true)) {
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    constexpr std::string_view kKey = "productGUID";
    if (!line.starts_with(kKey) || line.size() == kKey.size()) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() != ':') continue;
    line.remove_prefix(1);
    if (line.empty() || !is_blank(line.front())) continue;
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) continue;
    const auto value = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    if (value.find_first_of(" \t") == std::string_view::npos) return std::string(value);
  }
  return std::nullopt;
}

std::optional<bool> cloud_link_state(std::string_view project_path) {
  auto text = read_settings_asset(project_path);
  if (!text) return std::nullopt;
  const auto fields = read_settings_asset_fields(*text);
  if (fields.cloud_project_id && fields.organization_id) return true;
  if (settings_asset_is_irregular(*text)) return std::nullopt;
  return false;
}

bool read_cloud_enabled_flag(std::string_view project_path) {
  auto text = read_settings_asset(project_path);
  return text && read_settings_asset_fields(*text).cloud_enabled_is_zero;
}

std::string asset_value_text(std::string_view value) {
  if (value.empty()) return {};
  const auto back = parse_asset_scalar(value);
  bool safe = back.plain && !back.broken_quote && back.text == value && !is_non_string_scalar(value) &&
              value.find(": ") == std::string_view::npos && value.back() != ':' &&
              std::string_view("-?:,[]{}#&*!|>'\"%@`").find(value.front()) == std::string_view::npos;
  for (char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) safe = false;
  }
  if (safe) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += "\\x";
          foundation::append_hex_upper(out, u);
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string rewrite_asset_lines(std::string_view text, const std::vector<AssetEdit>& edits) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  for (auto piece : detail::split_lines(text, false)) {
    if (!first) out += '\n';
    first = false;
    std::size_t blanks = 0;
    while (blanks < piece.size() && is_blank(piece[blanks])) ++blanks;
    const auto rest = piece.substr(blanks);
    const AssetEdit* match = nullptr;
    for (const auto& edit : edits) {
      if (rest.starts_with(edit.key) && rest.size() > edit.key.size() && rest[edit.key.size()] == ':') {
        match = &edit;
        break;
      }
    }
    if (match == nullptr) {
      out += piece;
      continue;
    }
    out += piece.substr(0, blanks);
    out += match->key;
    out += ": ";
    if (match->value) out += asset_value_text(*match->value);
  }
  return out;
}

std::expected<void, ChainedError> write_settings_asset(std::string_view project_path, std::string_view text) {
  const auto path = asset_path(project_path);
  if (text.size() > quarn_store::kSmallFileLimit) {
    return std::unexpected(ChainedError::message("the edited ProjectSettings.asset would be larger than a project file may be"));
  }
  if (auto written = quarn_proc::write_file_atomically(path, text, false); !written) {
    return std::unexpected(ChainedError(IoFailure::from_errno(written.error().code))
                               .context("could not write " + path.string()));
  }
  return {};
}

}  // namespace quarn_projects
