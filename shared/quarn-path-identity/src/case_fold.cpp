#include <clocale>
#include <cwctype>

#include <locale.h>

#include "foundation/utf8.hpp"
#include "quarn_path_identity/node_path.hpp"

namespace quarn_path_identity {
namespace {

// The C library's Unicode tables, independent of the process locale.
locale_t unicode_locale() {
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return locale;
}

// Characters whose case mapping is left alone whatever the tables say, so
// that the answer does not change with the Unicode version.
bool fixed_case(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range ranges[] = {
      {0x0131, 0x0131}, {0x017F, 0x017F}, {0x0277, 0x0277}, {0x027C, 0x027C}, {0xA7DD, 0xA7DD},
      {0xA7E2, 0xA7E2}, {0xA7CE, 0xA7CF}, {0xA7D2, 0xA7D5}, {0xAB4B, 0xAB4C}, {0xAB6C, 0xAB6D},
      {0x16EA0, 0x16EB8}, {0x16EBB, 0x16ED3}, {0x1DF40, 0x1DF41}, {0x1DF48, 0x1DF4B}, {0x1DF4D, 0x1DF4E},
      {0x1DF51, 0x1DF52}, {0x1DF68, 0x1DF6F}, {0x1DF72, 0x1DF7F}};
  for (const auto& r : ranges) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

}  // namespace

char32_t simple_uppercase(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  if (fixed_case(c)) return c;
  if (c == 0x1FB3) return 0x1FBC;
  if (c == 0x1FC3) return 0x1FCC;
  if (c == 0x1FF3) return 0x1FFC;
  if ((c >= 0x1F80 && c <= 0x1F87) || (c >= 0x1F90 && c <= 0x1F97) || (c >= 0x1FA0 && c <= 0x1FA7)) return c + 8;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), unicode_locale()));
}

char32_t simple_lowercase(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (fixed_case(c) || (c >= 0x80 && c <= 0xBF)) return c;
  if (c >= 0xC0 && c <= 0xFF) return (c <= 0xDE && c != 0xD7) ? c + 32 : c;
  // The capital I with dot lower-cases to two characters; the C tables give
  // its one-character simple mapping instead.
  if (c == 0x0130) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), unicode_locale()));
}

std::string fold_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : foundation::code_points_per_byte(text)) foundation::append_utf8(out, simple_lowercase(c));
  return out;
}

bool eq_ignore_case(std::string_view a, std::string_view b) {
  const auto ca = foundation::code_points_per_byte(a);
  const auto cb = foundation::code_points_per_byte(b);
  if (ca.size() != cb.size()) return false;
  for (std::size_t i = 0; i < ca.size(); ++i) {
    if (ca[i] != cb[i] && simple_uppercase(ca[i]) != simple_uppercase(cb[i])) return false;
  }
  return true;
}

}  // namespace quarn_path_identity
