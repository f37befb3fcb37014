#include "quarn_keyring/text_whitespace.hpp"

#include "foundation/utf8.hpp"
#include "quarn_editor_version/project_version.hpp"

namespace quarn_keyring {

namespace ev = quarn_editor_version;

bool is_text_whitespace(char32_t c) { return ev::is_whitespace(ev::WhitespaceClass::Ecmascript, c); }

std::string collapse_whitespace(std::string_view text, char32_t replacement) {
  std::string out;
  out.reserve(text.size());
  bool replaced = false;
  for (std::size_t i = 0; i < text.size();) {
    // An invalid byte decodes as U+FFFD of one byte: never white space, and
    // copied as it stands.
    const auto c = foundation::decode_utf8_at(text, i);
    if (is_text_whitespace(c.code_point)) {
      if (!replaced) foundation::append_utf8(out, replacement);
      replaced = true;
    } else {
      out.append(text.substr(i, c.length));
      replaced = false;
    }
    i += c.length;
  }
  return out;
}

std::string_view trim_whitespace(std::string_view text) { return ev::trim_whitespace(ev::WhitespaceClass::Ecmascript, text); }

}  // namespace quarn_keyring
