#include <string>

#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"
#include "quarn_package_manifest/manifest.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_package_manifest {
namespace {

// A version is written between quotes as it is, so it must need no escaping.
bool writable_unescaped(std::string_view version) {
  std::size_t at = 0;
  while (at < version.size()) {
    const foundation::Utf8Char c = foundation::decode_utf8_at(version, at);
    at += c.length;
    if (c.code_point == '"' || c.code_point == '\\') return false;
    if (c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point <= 0x9F)) return false;
  }
  return true;
}

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const std::size_t length = foundation::leading_unicode_space(text.substr(at));
    if (length == 0) break;
    at += length;
  }
  return at;
}

// The offset of the quote that closes the string whose content starts at
// `at`; a backslash takes the character after it into the string.
std::size_t closing_quote(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    if (text[at] == '\\') {
      at += 2;
      continue;
    }
    if (text[at] == '"') return at;
    ++at;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> replace_dependency_version(std::string_view text, std::string_view name,
                                                      std::string_view version) {
  if (!writable_unescaped(version)) return std::nullopt;
  const std::string key = "\"" + std::string(name) + "\"";
  std::string out;
  out.reserve(text.size() + version.size());
  std::size_t copied = 0;
  std::size_t search = 0;
  bool replaced = false;
  while (true) {
    const std::size_t found = text.find(key, search);
    if (found == std::string_view::npos) break;
    const std::size_t after_key = found + key.size();
    std::size_t at = skip_space(text, after_key);
    std::size_t close = std::string_view::npos;
    if (at < text.size() && text[at] == ':') {
      at = skip_space(text, at + 1);
      if (at < text.size() && text[at] == '"') close = closing_quote(text, at + 1);
    }
    if (close == std::string_view::npos) {
      out.append(text.substr(copied, after_key - copied));
      copied = search = after_key;
      continue;
    }
    out.append(text.substr(copied, at - copied));
    out += '"';
    out.append(version);
    out += '"';
    copied = search = close + 1;
    replaced = true;
  }
  if (!replaced) return std::nullopt;
  out.append(text.substr(copied));
  const auto parsed = quarn_store::parse_json(out);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return out;
}

}  // namespace quarn_package_manifest
